#pragma once
#include "shell/service.h"

namespace quorvane_lib {

// Secrets the pages must not keep in plain files (saved password, device token).
class CredentialsService : public Service {
 public:
  const char* name() const override { return "credentials"; }
  void add_commands(CommandTable& table) override;
};

}  // namespace quorvane_lib

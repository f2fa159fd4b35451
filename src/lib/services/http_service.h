#pragma once
#include "shell/service.h"

class QNetworkAccessManager;

namespace quorvane_lib {

// Requests made on behalf of the pages. Every address, redirects included, is
// checked against the calling window's allow-list before any connection.
class HttpService : public Service {
 public:
  const char* name() const override { return "http"; }
  bool init(App& app) override;
  void add_commands(CommandTable& table) override;

 private:
  QNetworkAccessManager* nam_ = nullptr;
};

}  // namespace quorvane_lib

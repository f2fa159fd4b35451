#pragma once
#include "shell/service.h"

namespace quorvane_lib {

// Desktop notifications for the pages: the service's commands, and the pages'
// standard Notification interface routed to the same desktop server.
class NotificationService : public Service {
 public:
  const char* name() const override { return "notification"; }
  bool init(App& app) override;
  void add_commands(CommandTable& table) override;
  static void notify(const std::string& title, const std::string& body);
};

}  // namespace quorvane_lib

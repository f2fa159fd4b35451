#pragma once
#include <QStringList>
#include <atomic>

#include "shell/service.h"

namespace quorvane_lib {

// Opens an address or a file with the desktop's default handler; no shell in between.
class OpenService : public Service {
 public:
  const char* name() const override { return "open"; }
  void add_commands(CommandTable& table) override;
};

// Exit and restart of the program.
class ProcessService : public Service {
 public:
  const char* name() const override { return "process"; }
  bool init(App& app) override;
  void add_commands(CommandTable& table) override;
  // Set by process.restart; run() starts the program again after a clean exit.
  static std::atomic<bool> restart_requested;
  // The program a restart starts: this one, as it was started.
  static QString restart_program;
  // An argument that is a link of the product's scheme: a restart leaves it out.
  static bool is_start_link(const QString& arg);
};

// The link of the product's scheme the program was started with, when it is
// the only argument. Pages already listening hear it as kNewUrlEvent.
class DeepLinkService : public Service {
 public:
  static constexpr const char* kNewUrlEvent = "deep-link://new-url";
  const char* name() const override { return "deep-link"; }
  bool init(App& app) override;
  void add_commands(CommandTable& table) override;
  static std::optional<std::string> start_link(const QStringList& args, const std::vector<std::string>& schemes);

 private:
  std::optional<std::string> current_;
};

}  // namespace quorvane_lib

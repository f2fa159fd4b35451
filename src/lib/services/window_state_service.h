#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>

#include "shell/service.h"

class QWidget;

namespace quorvane_lib {

// Keeps size, position, maximised, visible, decorations and full screen of
// every window in ".window-state.json" and restores them when a window opens.
class WindowStateService : public Service {
 public:
  static constexpr const char* kFileName = ".window-state.json";
  const char* name() const override { return "window-state"; }
  bool init(App& app) override;
  void add_commands(CommandTable& table) override;
  void window_created(App& app, ShellWindow& window) override;
  void window_closing(App& app, ShellWindow& window) override;
  void before_exit(App& app) override;

  std::filesystem::path file() const;
  void save_all(App& app);
  void restore(ShellWindow& window) const;
  static nlohmann::json capture(const QWidget& window);

 private:
  nlohmann::json state_ = nlohmann::json::object();
};

}  // namespace quorvane_lib

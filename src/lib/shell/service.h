#pragma once
#include "shell/command.h"

namespace quorvane_lib {

class App;
class ShellWindow;

// A shell service: started in registration order, may add commands.
class Service {
 public:
  virtual ~Service() = default;
  virtual const char* name() const = 0;
  // Throwing ends the start with "Falha fatal ao iniciar". Returning false ends
  // the process quietly (a second instance that handed over).
  virtual bool init(App&) { return true; }
  virtual void add_commands(CommandTable&) {}
  virtual void window_created(App&, ShellWindow&) {}
  // A window is about to close for good (its close was not prevented).
  virtual void window_closing(App&, ShellWindow&) {}
  virtual void before_exit(App&) {}
};

}  // namespace quorvane_lib

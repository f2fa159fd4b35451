#pragma once
#include "shell/command.h"

namespace quorvane_lib {
// The shell's own commands: application information, events and window operations.
void add_core_commands(CommandTable& table);
}  // namespace quorvane_lib

#pragma once

namespace quorvane_lib {
// The whole process: environment, start-up log, configuration, shell, event loop.
// Returns the process exit code.
int run(int argc, char** argv);
}  // namespace quorvane_lib

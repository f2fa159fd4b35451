#pragma once
#include "shell/command.h"

namespace quorvane_lib {
// The application's command dispatcher: true when it took the request.
bool app_invoke_handler(App& app, const CommandRequest& req, Responder respond);
}

#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvane_lib {

class App;

// Answers a page request once: ok with a JSON value, or an error (a JSON text
// for the application's own commands). Safe to call from any thread.
using Responder = std::function<void(bool ok, nlohmann::json value)>;

struct CommandRequest {
  std::string command;
  std::string window_label;
  nlohmann::json args = nlohmann::json::object();
  std::optional<uint64_t> scope;  // HTTP allow-list scope of the matching grant
};

using CommandFn = std::function<void(App&, const CommandRequest&, Responder)>;

// Service commands keyed "service.command".
using CommandTable = std::map<std::string, CommandFn>;

// Reads a string argument or throws ArgumentError naming argument and command.
struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
std::string string_arg(const CommandRequest& req, const char* key);

}  // namespace quorvane_lib

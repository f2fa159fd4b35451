#pragma once
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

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

// Thrown by a command body: the page's call fails with exactly this text.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A missing or mistyped argument; its text names the argument and the command.
struct ArgumentError : CommandError {
  using CommandError::CommandError;
};

// Reads a string argument or throws ArgumentError naming argument and command.
std::string string_arg(const CommandRequest& req, const char* key);

// The one table of commands the pages may call (after the grant check). A body is a
// plain function of the handle and the request that returns the answer or throws
// CommandError; a body that answers later takes the responder instead (add_async).
// Whatever a body throws is answered here, as that command's error.
template <class Handle>
class BasicCommandTable {
 public:
  using Body = std::function<nlohmann::json(Handle&, const CommandRequest&)>;
  using AsyncBody = std::function<void(Handle&, const CommandRequest&, Responder)>;

  // Throws std::logic_error when the name is already taken: the start fails.
  void add(const std::string& name, Body body) {
    add_async(name, [body = std::move(body)](Handle& h, const CommandRequest& req, Responder respond) {
      respond(true, body(h, req));
    });
  }
  void add_async(const std::string& name, AsyncBody body) {
    if (!rows_.emplace(name, std::move(body)).second) throw std::logic_error("comando registado duas vezes: " + name);
  }

  bool contains(const std::string& name) const { return rows_.count(name) > 0; }
  size_t size() const { return rows_.size(); }

  // Runs the request's command; false, with nothing answered, when no row has its name.
  bool invoke(Handle& handle, const CommandRequest& req, const Responder& respond) const {
    auto it = rows_.find(req.command);
    if (it == rows_.end()) return false;
    try {
      it->second(handle, req, respond);
    } catch (const CommandError& e) {
      respond(false, std::string(e.what()));
    } catch (const nlohmann::json::exception& e) {
      respond(false, "comando " + req.command + ": argumentos inválidos (" + e.what() + ")");
    } catch (const std::exception& e) {
      // Nothing thrown by a command may leave the event loop's slot: the page gets a refusal.
      respond(false, "comando " + req.command + " falhou: " + e.what());
    }
    return true;
  }

 private:
  std::map<std::string, AsyncBody, std::less<>> rows_;
};

using CommandTable = BasicCommandTable<App>;

// The application's command dispatcher: runs the request from the one table;
// false when no command has its name.
bool app_invoke_handler(App& app, const CommandRequest& req, const Responder& respond);

}  // namespace quorvane_lib

#pragma once
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane_lib {

// Delivers an event to the pages. Called from the endpoint's own thread, so it
// must be safe to call from any thread (the shell posts it to the event loop).
using Broadcast = std::function<void(const std::string& event, const nlohmann::json& payload)>;

// What one bad client may cost.
struct WsLocalLimits {
  qint64 max_message_bytes = 1 << 20;     // one reassembled message; larger closes that connection (1009)
  int max_connections = 64;               // open at the same time; more are dropped at accept
  int accept_backoff_ms = 100;            // pause after a failed accept instead of spinning
  qint64 max_handshake_bytes = 16 * 1024; // opening request, headers included
  int handshake_timeout_ms = 10000;       // a socket that never completes its upgrade is dropped
  qint64 max_pending_output = 64 * 1024;  // unread pongs/closes; a client that never reads is dropped
};

// The local WebSocket endpoint on 127.0.0.1: forwards the text of every message
// as "ws-local:message". Runs on its own thread with its own event loop.
class WsLocalServer {
 public:
  WsLocalServer(Broadcast broadcast, std::vector<std::string> trusted_origins, quint16 port,
                WsLocalLimits limits = {});
  // Stops the thread and drops every connection.
  ~WsLocalServer();
  WsLocalServer(const WsLocalServer&) = delete;
  WsLocalServer& operator=(const WsLocalServer&) = delete;

  // Returns at once; the bind and its standard-error line happen on the thread.
  void start();
  // Waits for the bind: the bound port, or nothing when it failed.
  std::optional<quint16> wait_listening();

 private:
  class Thread;
  std::unique_ptr<Thread> thread_;
};

// Starts the endpoint for the life of the process and returns at once.
// Origins compare as exact text; a client without an Origin header is admitted.
void spawn_ws_local_server(Broadcast broadcast, std::vector<std::string> trusted_origins, quint16 port = 45678);

}  // namespace quorvane_lib

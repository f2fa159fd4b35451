#pragma once
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane_lib {

// The event each received text is delivered as.
inline constexpr char kWsLocalEvent[] = "ws-local:message";

// Called on the endpoint's thread when texts start waiting (the queue was
// empty): the owner arranges for take() to run where the texts are consumed.
using PendingNotice = std::function<void()>;

// What one bad client may cost.
struct WsLocalLimits {
  qint64 max_message_bytes = 1 << 20;      // one reassembled message; larger closes that connection (1009)
  int max_connections = 64;                // open at the same time; at the cap the stalest one makes room
  int accept_backoff_ms = 100;             // pause after a failed accept instead of spinning
  qint64 max_handshake_bytes = 16 * 1024;  // opening request, headers included
  int handshake_timeout_ms = 3000;         // a socket that never completes its upgrade is dropped
  int idle_timeout_ms = 60000;             // an open connection that sends nothing for this long is closed
  qint64 max_pending_output = 64 * 1024;   // unread pongs/closes; a client that never reads is dropped
  qint64 max_queued_bytes = 4 << 20;       // texts not yet taken; beyond this the endpoint stops reading
};

// The local WebSocket endpoint on 127.0.0.1. Runs on its own thread with its own
// event loop and queues the text of every message; the consumer take()s them.
// The queue is bounded: while it is full no client is read, so a flood waits in
// the clients' own TCP buffers instead of in this process.
class WsLocalServer {
 public:
  WsLocalServer(PendingNotice on_pending, std::vector<std::string> trusted_origins, quint16 port,
                WsLocalLimits limits = {});
  // Stops the thread and drops every connection.
  ~WsLocalServer();
  WsLocalServer(const WsLocalServer&) = delete;
  WsLocalServer& operator=(const WsLocalServer&) = delete;

  // Returns at once; the bind and its standard-error line happen on the thread.
  void start();
  // Waits for the bind: the bound port, or nothing when it failed.
  std::optional<quint16> wait_listening();
  // Stops the thread and closes every connection and the listener; waits for it.
  void stop();

  // Any thread: waiting texts in arrival order (per connection), at most
  // `max_count`, and no more once `max_bytes` is reached (at least one when any
  // waits). Their room is freed, and reading resumes once the queue has drained.
  std::vector<std::string> take(size_t max_count = SIZE_MAX, qint64 max_bytes = INT64_MAX);
  // Bytes of the texts waiting now.
  qint64 queued_bytes() const;

  struct Queue;

 private:
  class Thread;
  std::shared_ptr<Queue> queue_;
  qint64 max_queued_bytes_;
  std::unique_ptr<Thread> thread_;
};

}  // namespace quorvane_lib

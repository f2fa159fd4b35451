#pragma once
#include <QByteArray>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvane_lib {

class App;

// A GET made by native code through the HTTP client service, under the same
// rule as the pages' requests: every address, redirects included, must be on
// the allow-list `scope` before any connection is made. The body is handed on
// as it arrives and never held; a status that is neither a success nor a
// redirect ends the request as soon as its headers are in, unread.
struct StreamedGet {
  QUrl url;
  uint64_t scope = 0;
  int deadline_ms = 0;      // whole request, 0 for none
  int idle_timeout_ms = 0;  // no byte for this long ends it, 0 for none
  // A success status arrived; `length` is the announced length when given.
  // Return an error text to stop before any byte of the body.
  std::function<std::optional<std::string>(std::optional<int64_t> length)> on_start;
  // A chunk of the body; return an error text to stop.
  std::function<std::optional<std::string>(const QByteArray& chunk)> on_data;
  // Called once: nullopt when the whole body arrived, else the error.
  std::function<void(std::optional<std::string> error)> on_done;
};

void get_streamed(App& app, StreamedGet request);

}  // namespace quorvane_lib

#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;

namespace quorvane_lib::platform {

// The folder that holds this user's instance key: $XDG_RUNTIME_DIR when it is a
// folder of this user closed to others, else <tmp>/quorvane-<uid>, created 0700.
// A folder that is not a real directory of this user, or that others may enter,
// is refused: another user could otherwise block the start or read what a later
// start hands over. Nothing on failure, with the reason in `error`.
std::optional<std::string> private_runtime_dir(std::string* error);

// Per-user single-instance key. An advisory lock on a file elects the first
// process (the kernel drops it when the holder dies, so only a live process
// holds it); a local socket beside it carries a later start's working folder
// and arguments to the first. Election and hand-over use no Qt event loop, so a
// second start can end before anything else of the program exists.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Election { First, Running, Failed };
  using Handler = std::function<void(const QStringList& args, const QString& cwd)>;

  explicit SingleInstance(std::string key);
  ~SingleInstance() override;

  Election elect();
  // Why elect(), hand_over() or listen() failed.
  const std::string& error() const { return error_; }

  // Second start: sends the arguments and working folder and waits for the
  // first process to confirm them. False (with error()) when it did not.
  bool hand_over(const std::vector<std::string>& args, const std::string& cwd, int timeout_ms);

  // First start: receives hand-overs on the event loop. False when it cannot listen.
  bool listen(Handler on_second_start);

  const std::string& socket_path() const { return socket_path_; }

 private:
  std::string key_;
  std::string lock_path_;
  std::string socket_path_;
  int lock_fd_ = -1;
  QLocalServer* server_ = nullptr;
  Handler handler_;
  std::string error_;
};

}  // namespace quorvane_lib::platform

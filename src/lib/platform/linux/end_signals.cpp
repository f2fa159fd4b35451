/*
 * Turns end signals into ordinary event-loop calls by way of a pipe. The handler writes one byte
 * per signal, and a socket notifier on the read end maps each byte to a name and calls the
 * callback. The write end is a process-wide variable that the handler reads, so it is set before
 * any handler is installed.
 */
#include "platform/end_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

namespace quorvane_lib::platform {

namespace {

// The handler only writes the signal's number to a pipe; the event loop reads it.
int g_signal_pipe = -1;

// Runs in signal context, so it uses only write, which is async-signal-safe, and restores errno
// for the code it interrupted.
void on_end_signal(int sig) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(sig);
  // Non-blocking: a full pipe already holds a request to end.
  (void)!::write(g_signal_pipe, &byte, 1);
  errno = saved;
}

const char* name_of(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "?";
  }
}

}  // namespace

std::optional<std::string> take_end_signals(std::function<void(const char* name)> on_signal) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::string(std::strerror(errno));
  g_signal_pipe = fds[1];
  // Owned by the application object, which must therefore exist before this call.
  auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd = fds[0], on_signal = std::move(on_signal)] {
    unsigned char got[16];
    ssize_t n = 0;
    // Reads until the non-blocking pipe is empty, so several pending signals give one callback
    // each, in order.
    while ((n = ::read(fd, got, sizeof got)) > 0)
      for (ssize_t i = 0; i < n; ++i) on_signal(name_of(got[i]));
  });
  struct sigaction action {};
  action.sa_handler = on_end_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP})
    if (::sigaction(sig, &action, nullptr) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

}  // namespace quorvane_lib::platform

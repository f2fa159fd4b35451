/*
 * Keeps one process per user and key: a file lock elects the first, and later starts pass it their
 * arguments over a local socket. elect comes first, since it sets the lock and socket paths. The
 * winner then calls listen, and a process told Running calls hand_over. A message is a 4-byte
 * big-endian length followed by a JSON object with "cwd" and "args", answered with a short
 * acknowledgement.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

namespace quorvane_lib::platform {

namespace {

// Limit on the JSON body alone, checked by the receiver before it waits for the rest.
constexpr qint64 kMaxHandOverBytes = 256 * 1024;
constexpr int kReceiveTimeoutMs = 10000;
constexpr char kAck[] = "ok";

std::string errno_text(int err) { return std::strerror(err); }

// A real directory (not a link), owned by this user, with no access for group or others.
std::optional<std::string> check_private(const std::string& dir) {
  struct stat st {};
  // lstat looks at the entry itself, so a link to a private folder is still refused.
  if (::lstat(dir.c_str(), &st) != 0) return errno_text(errno);
  if (!S_ISDIR(st.st_mode)) return std::string("não é uma pasta");
  if (st.st_uid != ::geteuid()) return std::string("pertence a outro utilizador");
  if (st.st_mode & (S_IRWXG | S_IRWXO)) return std::string("acessível a outros utilizadores");
  return std::nullopt;
}

// A relative path is treated as unset, since its meaning would depend on the current folder of
// each process.
std::optional<std::string> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return std::nullopt;
  return std::string(v);
}

// Stops at 0 because poll takes a negative timeout as waiting without end.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::optional<std::string> private_runtime_dir(std::string* error) {
  // A runtime folder that is not ours (for example kept by sudo) is not used.
  if (auto xdg = env_path("XDG_RUNTIME_DIR"); xdg && !check_private(*xdg)) return xdg;
  const std::string base = env_path("TMPDIR").value_or("/tmp");
  // With TMPDIR=/tmp/ and user id 1000 the result is /tmp/quorvane-1000; the trailing slash is
  // dropped first.
  std::string dir = base;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  dir += "/quorvane-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = "não foi possível criar a pasta privada " + dir + ": " + errno_text(errno);
    return std::nullopt;
  }
  // Needed after mkdir because the folder may have existed already, and in a shared place such as
  // /tmp someone else may have made it.
  if (auto why = check_private(dir)) {
    if (error) *error = "pasta privada recusada " + dir + ": " + *why;
    return std::nullopt;
  }
  return dir;
}

SingleInstance::SingleInstance(std::string key) : key_(std::move(key)) {}

SingleInstance::~SingleInstance() {
  // The socket goes before the lock is released. In the other order a new first process could
  // already be listening at this path and lose its socket file.
  if (server_) {
    server_->close();  // removes the socket file
    delete server_;
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

SingleInstance::Election SingleInstance::elect() {
  std::string why;
  const auto dir = private_runtime_dir(&why);
  if (!dir) {
    error_ = why;
    return Election::Failed;
  }
  const std::string base = *dir + "/" + key_ + "-" + std::to_string(::geteuid());
  lock_path_ = base + ".lock";
  socket_path_ = base + ".sock";
  // O_NOFOLLOW makes the open fail if the lock path is a symbolic link. The file's mere existence
  // means nothing, only the lock on it does.
  lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) {
    error_ = "não foi possível criar o bloqueio de instância " + lock_path_ + ": " + errno_text(errno);
    return Election::Failed;
  }
  // The lock lasts as long as the descriptor stays open, and the kernel drops it when the process
  // ends, even after a crash. So lock_fd_ is kept until destruction.
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return Election::First;
  // Saved before close, which may overwrite the errno that tells "already running" from a real
  // failure.
  const int err = errno;
  ::close(lock_fd_);
  lock_fd_ = -1;
  if (err == EWOULDBLOCK) return Election::Running;
  error_ = "não foi possível obter o bloqueio de instância " + lock_path_ + ": " + errno_text(err);
  return Election::Failed;
}

// Connecting, sending and waiting for the answer share one deadline, so time spent retrying the
// connection leaves less for the rest. True is returned only after the acknowledgement has
// arrived.
bool SingleInstance::hand_over(const std::vector<std::string>& args, const std::string& cwd, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An equal length is refused too, because the terminating zero needs a place in sun_path.
  if (socket_path_.size() >= sizeof addr.sun_path) {
    error_ = "caminho do canal demasiado longo: " + socket_path_;
    return false;
  }
  std::memcpy(addr.sun_path, socket_path_.c_str(), socket_path_.size() + 1);

  // The first process may still be starting and not yet listening.
  int fd = -1;
  for (;;) {
    // A fresh socket is made for each attempt, as the state of one whose connect failed is not
    // dependable.
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error_ = "socket: " + errno_text(errno);
      return false;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    const int err = errno;
    ::close(fd);
    fd = -1;
    // ENOENT means no socket file yet, ECONNREFUSED a file without a listener, and EAGAIN a full
    // queue. These may pass, so they are retried every 50 ms until the deadline; other errors end
    // the attempt at once.
    if ((err != ENOENT && err != ECONNREFUSED && err != EAGAIN) || remaining_ms(deadline) == 0) {
      error_ = "não foi possível ligar a " + socket_path_ + ": " + errno_text(err);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  nlohmann::json msg = {{"cwd", cwd}, {"args", args}};
  // Arguments and paths may hold bytes that are not UTF-8; the replace handler substitutes them,
  // where the default one would throw.
  const std::string body = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  const uint32_t n = static_cast<uint32_t>(body.size());
  // Highest byte first: a body of 300 bytes is preceded by 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  out += body;

  bool ok = true;
  for (size_t sent = 0; ok && sent < out.size();) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) {
      error_ = "a instância em execução não aceitou o arranque a tempo";
      ok = false;
      break;
    }
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
    // this process.
    const ssize_t w = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (w < 0 && errno != EINTR && errno != EAGAIN) {
      error_ = "envio falhou: " + errno_text(errno);
      ok = false;
    }
    if (w > 0) sent += static_cast<size_t>(w);
  }
  std::string reply;
  // A stream may split even this short answer, so pieces are collected until enough bytes are
  // there.
  while (ok && reply.size() < std::strlen(kAck)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) {
      error_ = "a instância em execução não confirmou o arranque a tempo";
      ok = false;
      break;
    }
    char buf[16];
    const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r == 0) {
      error_ = "a instância em execução fechou o canal sem confirmar";
      ok = false;
    } else if (r < 0 && errno != EINTR && errno != EAGAIN) {
      error_ = "leitura falhou: " + errno_text(errno);
      ok = false;
    } else if (r > 0) {
      reply.append(buf, static_cast<size_t>(r));
    }
  }
  ::close(fd);
  if (ok && reply != kAck) {
    error_ = "resposta inesperada da instância em execução";
    ok = false;
  }
  return ok;
}

// Call only after elect returned First: the removal of the old socket file relies on holding the
// lock.
bool SingleInstance::listen(Handler on_second_start) {
  handler_ = std::move(on_second_start);
  const QString name = QString::fromStdString(socket_path_);
  // We hold the lock, so a socket file left here is a dead instance's.
  QLocalServer::removeServer(name);
  server_ = new QLocalServer();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name)) {
    error_ = "não foi possível escutar em " + socket_path_ + ": " + server_->errorString().toStdString();
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QLocalSocket* sock = server_->nextPendingConnection()) {
      connect(sock, &QLocalSocket::disconnected, sock, &QObject::deleteLater);
      // A peer that connects and never finishes is dropped.
      QTimer::singleShot(kReceiveTimeoutMs, sock, [sock] { sock->abort(); });
      // Runs again whenever more data arrives. Until the message is complete it returns without
      // consuming anything, so the next run starts from the same header.
      connect(sock, &QLocalSocket::readyRead, this, [this, sock] {
        if (sock->bytesAvailable() < 4) return;
        // peek leaves the four bytes in the buffer, which is why the later check asks for 4 + n:
        // with 00 00 01 2C, n is 300 and 304 bytes must be there.
        const QByteArray head = sock->peek(4);
        const quint32 n = (quint32(quint8(head[0])) << 24) | (quint32(quint8(head[1])) << 16) |
                          (quint32(quint8(head[2])) << 8) | quint32(quint8(head[3]));
        if (n > kMaxHandOverBytes) return sock->abort();
        if (sock->bytesAvailable() < 4 + qint64(n)) return;
        sock->read(4);
        const QByteArray body = sock->read(n);
        // With exceptions turned off, malformed text gives a discarded value that is not an
        // object, so the handler is not called for it.
        const auto msg = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
        QStringList args;
        QString cwd;
        if (msg.is_object()) {
          if (auto c = msg.find("cwd"); c != msg.end() && c->is_string())
            cwd = QString::fromStdString(c->get<std::string>());
          if (auto a = msg.find("args"); a != msg.end() && a->is_array())
            for (const auto& v : *a)
              if (v.is_string()) args << QString::fromStdString(v.get<std::string>());
        }
        sock->write(kAck);
        sock->flush();
        // Closes only after pending data is written; the disconnected signal then schedules the
        // socket's deletion.
        sock->disconnectFromServer();
        // Called after the answer has been sent, so a slow handler does not use up the sender's
        // deadline.
        if (msg.is_object() && handler_) handler_(args, cwd);
      });
    }
  });
  return true;
}

}  // namespace quorvane_lib::platform

/*
 * Lets one process per user and key run as the first and passes later starts on to it. A process
 * calls acquire(); true makes it the first, holding a lock file and trying to listen on a local
 * socket. On false it can call hand_over() to send its working folder and arguments, which the
 * first receives through its event loop.
 */
#include "platform/single_instance.h"

#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <unistd.h>

namespace quorvane_lib::platform {

namespace {
QString runtime_dir() {
  QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (dir.isEmpty() || !QDir(dir).exists()) dir = QDir::tempPath();
  return dir;
}
}  // namespace

SingleInstance::SingleInstance(const QString& key) {
  const QString base = QStringLiteral("%1/%2-%3").arg(runtime_dir(), key).arg(::getuid());
  lock_path_ = base + ".lock";
  socket_name_ = base + ".sock";
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::acquire(Handler on_second_start) {
  lock_ = std::make_unique<QLockFile>(lock_path_);
  lock_->setStaleLockTime(0);  // a lock whose process died is taken over at once
  if (!lock_->tryLock(0)) {
    // Another live process holds it; a stale one would have been removed.
    if (lock_->error() == QLockFile::LockFailedError) return false;
    return false;
  }
  handler_ = std::move(on_second_start);
  // Only the lock holder may do this: it clears a socket file left by a dead process, but would
  // cut off a live server.
  QLocalServer::removeServer(socket_name_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socket_name_)) return true;  // still the first; hand-overs just won't arrive
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* sock = server_->nextPendingConnection()) {
      connect(sock, &QLocalSocket::disconnected, sock, &QObject::deleteLater);
      connect(sock, &QLocalSocket::readyRead, this, [this, sock] {
        QDataStream in(sock);
        in.startTransaction();
        QString cwd;
        QStringList args;
        in >> cwd >> args;
        // A message can arrive in pieces; an incomplete read is rolled back, and the next
        // readyRead starts over.
        if (!in.commitTransaction()) return;
        // Ends the wait in hand_over() before the handler runs, however long that takes.
        sock->disconnectFromServer();
        if (handler_) handler_(args, cwd);
      });
    }
  });
  return true;
}

bool SingleInstance::hand_over(const QStringList& args, const QString& cwd, int timeout_ms) {
  QLocalSocket sock;
  // The first process may still be starting; give its server a moment.
  for (int waited = 0;; waited += 100) {
    sock.connectToServer(socket_name_);
    if (sock.waitForConnected(timeout_ms)) break;
    // Only the pauses are counted: with 250, tries come at 0, 100, 200 and 300, and the fourth
    // failure gives up.
    if (waited >= timeout_ms) return false;
    QThread::msleep(100);
  }
  QByteArray data;
  QDataStream out(&data, QIODevice::WriteOnly);
  // The order must match the reads in acquire().
  out << cwd << args;
  sock.write(data);
  if (!sock.waitForBytesWritten(timeout_ms)) return false;
  sock.waitForDisconnected(timeout_ms);
  return true;
}

}  // namespace quorvane_lib::platform

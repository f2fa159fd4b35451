#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLockFile;
class QLocalServer;

namespace quorvane_lib::platform {

// Per-user single-instance key: a lock file elects the first process (a local
// server name alone can be taken over silently), a local socket carries the
// later start's working folder and arguments to it.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const QStringList& args, const QString& cwd)>;

  explicit SingleInstance(const QString& key);
  ~SingleInstance() override;

  // True when this process is the first; it then listens for hand-overs.
  bool acquire(Handler on_second_start);
  // Sends this start's arguments and working folder to the first process.
  bool hand_over(const QStringList& args, const QString& cwd, int timeout_ms = 3000);

 private:
  QString lock_path_;
  QString socket_name_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
  Handler handler_;
};

}  // namespace quorvane_lib::platform

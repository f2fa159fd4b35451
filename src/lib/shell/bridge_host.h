#pragma once
#include <QFuture>
#include <QObject>
#include <QString>

namespace quorvane_lib {

class App;
class ShellWindow;

// The object a page talks to over the web channel. Every request is checked
// against the calling window's grants before anything runs.
class BridgeHost : public QObject {
  Q_OBJECT
 public:
  BridgeHost(App& app, ShellWindow& window);

  // The script injected into the window's page before its own scripts.
  static QString bootstrap_script(const std::string& label);

 public slots:
  // Answered through the call's own reply, once the command has answered: the JSON text
  // [true, value] or [false, error].
  QFuture<QString> request(const QString& command, const QString& args_json);
  // The page's side of the channel is up in a new document.
  void attached();

 signals:
  void event(const QString& name, const QString& payload_json);

 private:
  bool request_is_local() const;
  App& app_;
  ShellWindow& window_;
};

}  // namespace quorvane_lib

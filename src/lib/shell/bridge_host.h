#pragma once
#include <QFuture>
#include <QObject>
#include <QString>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace quorvane_lib {

class App;
class ShellWindow;

// The object a page talks to over the web channel. Every request is checked
// against the calling window's grants before anything runs.
//
// Large texts travel in pieces of at most kPieceBytes, each its own message,
// so the event loop never serialises or parses more than one piece at a time:
// a page sends the arguments' leading pieces with requestPart before request,
// and an answer's leading pieces come as responsePart before the reply to the
// request itself. Large arguments are parsed off the event loop; requests still
// run in the order the page sent them.
class BridgeHost : public QObject {
  Q_OBJECT
 public:
  BridgeHost(App& app, ShellWindow& window);
  ~BridgeHost() override;

  static constexpr int kPieceBytes = 256 * 1024;
  // Arguments larger than this are parsed on a worker thread.
  static constexpr size_t kInlineParseBytes = 256 * 1024;
  // The most a page may have in flight as pieces of arguments.
  static constexpr size_t kMaxPendingArgBytes = 256u * 1024 * 1024;

  // The script injected into the window's page before its own scripts.
  static QString bootstrap_script(const std::string& label);

 public slots:
  // Answered through the call's own reply, one message each way: "+" or "-"
  // (answered or refused) followed by the answer's JSON text, or by its last
  // piece when the leading ones came as responsePart.
  QFuture<QString> request(int id, const QString& command, const QString& args_json);
  void requestPart(int id, const QString& part);
  // The page's side of the channel is up in a new document.
  void attached();

 public:
  // Counts the documents the page has shown: what was meant for one is not given to the next.
  unsigned document() const { return document_; }

 signals:
  void responsePart(int id, const QString& part);
  // An event's leading pieces come as eventPart, in order, right before the event itself.
  void eventPart(const QString& part);
  void event(const QString& name, const QString& payload_json);

 private:
  struct Pending;
  bool request_is_local() const;
  void pump();
  void dispatch(Pending& p);
  App& app_;
  ShellWindow& window_;
  std::map<int, std::string> parts_;  // arguments arriving in pieces, by request id
  size_t parts_bytes_ = 0;
  std::deque<std::shared_ptr<Pending>> queue_;  // requests waiting for an earlier one's parse
  unsigned document_ = 0;
};

}  // namespace quorvane_lib

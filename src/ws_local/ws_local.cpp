/*
 * Accepts WebSocket clients on the loopback address and turns what their frames carry into a queue
 * of UTF-8 texts. Bytes go from on_read into the connection's buffer, through handshake until the
 * upgrade is answered, then through frames and emit_text into the queue, which the consumer
 * empties with take. Sockets and parsing stay on one thread, and the queue, under its mutex, is
 * what that thread shares with the consumer. A full queue stops the reading until take has freed
 * room and posts resume. Call start before wait_listening, which blocks until the thread reports.
 */
#include "ws_local/ws_local.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/panic.h"
#include "platform/private_file.h"
#include "platform/utf8.h"

// A small RFC 6455 server over QTcpServer rather than QWebSocketServer: Qt's
// socket answers pings itself and never shows their payload, and every frame
// kind (pings included) must reach the pages.

namespace quorvane_lib {

// Texts between the endpoint's thread and their consumer.
struct WsLocalServer::Queue {
  mutable std::mutex mu;
  std::deque<std::string> texts;
  // Sum over the queued texts of size plus kPerTextCost, so "hello" counts 5 + 64 = 69. emit_text
  // and take must use the same formula or the total drifts.
  qint64 bytes = 0;
  bool paused = false;           // the endpoint stopped reading until take() frees room
  QObject* waker = nullptr;      // the endpoint's receiver while it runs
  std::function<void()> resume;  // runs on the endpoint's thread
};

namespace {

// Bookkeeping per queued text, so that a flood of empty texts is bounded too.
constexpr qint64 kPerTextCost = 64;
// Fixed by RFC 6455: clients compute the same hash with it and refuse the connection if the answer
// differs.
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Bit 0x8 separates control frames from data frames; frames() relies on it.
enum Opcode : quint8 { kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA };
enum CloseCode : quint16 { kProtocolError = 1002, kInvalidData = 1007, kTooBig = 1009 };

void stderr_line(const std::string& text) {
  const std::string line = text + "\n";
  platform::write_to_stderr(line);
}

QByteArray trimmed(const QByteArray& v) { return v.trimmed(); }

// An HTTP token (a header field name).
bool is_token(const QByteArray& s) {
  // Punctuation that HTTP allows in a token besides letters and digits. The cast below is needed
  // because isalnum is undefined for negative char values.
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
  });
}

// Comma-separated header tokens, compared without regard to case.
bool has_token(const QByteArray& value, const QByteArray& token) {
  // "keep-alive, Upgrade" splits into two parts, and the second matches "upgrade" once its space
  // is trimmed.
  for (const QByteArray& part : value.split(','))
    if (trimmed(part).compare(token, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Codes a peer may put in a close frame. 1005, 1006 and 1015 are reserved for local reporting and
// must not be sent; 3000 to 4999 belong to libraries and applications.
bool valid_close_code(quint16 code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

QByteArray server_frame(quint8 opcode, const QByteArray& payload) {
  // Control frames only (payload <= 125); servers never mask.
  QByteArray f;
  // 0x80 marks a final frame, so a pong starts with 0x8A. A length up to 125 fits the second byte,
  // whose clear top bit means unmasked.
  f.append(static_cast<char>(0x80 | opcode));
  f.append(static_cast<char>(payload.size()));
  f.append(payload);
  return f;
}

QByteArray close_payload(quint16 code) {
  QByteArray p;
  // High byte first, as the protocol wants: 1002 becomes 03 EA.
  p.append(static_cast<char>(code >> 8));
  p.append(static_cast<char>(code & 0xFF));
  return p;
}

struct Connection {
  // Moves forward only: handshake to open or closing, open to closing.
  enum class State { handshake, open, closing };
  QTcpSocket* socket = nullptr;
  State state = State::handshake;
  // Bytes received but not yet parsed, which may end in the middle of a request or frame.
  QByteArray buf;
  QTimer handshake_timer;
  QTimer idle_timer;
  // Order of the last activity: a count, not a clock, so that two connections
  // active within one millisecond still rank.
  quint64 last_active = 0;
  // True from a text or binary frame without the final bit until its last continuation.
  // Continuations carry opcode 0, so message_opcode keeps the kind given by the first frame.
  bool in_message = false;
  quint8 message_opcode = 0;
  QByteArray message;
};

// Lives on the endpoint's thread; every member is touched only there.
class Endpoint {
 public:
  Endpoint(QTcpServer& server, std::shared_ptr<WsLocalServer::Queue> queue, PendingNotice notice,
           std::vector<std::string> trusted, WsLocalLimits limits)
      : server_(server),
        queue_(std::move(queue)),
        notice_(std::move(notice)),
        trusted_(std::move(trusted)),
        limits_(limits) {
    {
      std::lock_guard lock(queue_->mu);
      queue_->waker = &ctx_;
      queue_->resume = [this] { resume(); };
    }
    QObject::connect(&server_, &QTcpServer::newConnection, &ctx_, [this] { accept_all(); });
    QObject::connect(&server_, &QTcpServer::acceptError, &ctx_, [this](QAbstractSocket::SocketError) {
      // Typically out of descriptors: wait a little rather than retry at once.
      server_.pauseAccepting();
      QTimer::singleShot(limits_.accept_backoff_ms, &ctx_, [this] { server_.resumeAccepting(); });
    });
  }

  ~Endpoint() {
    {
      // Once the waker is cleared under the lock, take() can no longer post a resume() to this
      // object.
      std::lock_guard lock(queue_->mu);
      queue_->waker = nullptr;
      queue_->resume = nullptr;
    }
    for (auto& [socket, conn] : connections_) {
      // Disconnected first, so that abort() does not call drop() on an endpoint that is going
      // away.
      QObject::disconnect(socket, nullptr, &ctx_, nullptr);
      socket->abort();
    }
  }

 private:
  void accept_all() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      // At the cap the stalest connection makes room, so that whoever holds many
      // idle or half-open sockets cannot keep a live client out.
      if (static_cast<int>(connections_.size()) >= limits_.max_connections && !evict_stalest()) {
        socket->abort();
        socket->deleteLater();
        continue;
      }
      auto conn = std::make_unique<Connection>();
      conn->socket = socket;
      conn->last_active = ++activity_;
      // Qt stops reading from the kernel once this much is buffered: TCP back-pressure.
      socket->setReadBufferSize(64 * 1024);
      // One deadline for the whole handshake: incoming bytes do not restart it, so a client
      // sending a byte at a time is still cut off.
      conn->handshake_timer.setSingleShot(true);
      QObject::connect(&conn->handshake_timer, &QTimer::timeout, &ctx_, [socket] { socket->abort(); });
      conn->handshake_timer.start(limits_.handshake_timeout_ms);
      conn->idle_timer.setSingleShot(true);
      QObject::connect(&conn->idle_timer, &QTimer::timeout, &ctx_, [this, socket] { idle_expired(socket); });
      QObject::connect(socket, &QTcpSocket::readyRead, &ctx_, [this, socket] { on_read(socket); });
      QObject::connect(socket, &QTcpSocket::disconnected, &ctx_, [this, socket] { drop(socket); });
      connections_.emplace(socket, std::move(conn));
    }
  }

  // Half-open handshakes first, then the connection quiet for longest.
  bool evict_stalest() {
    auto victim = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (victim == connections_.end()) {
        victim = it;
        continue;
      }
      const Connection& a = *it->second;
      const Connection& b = *victim->second;
      const bool a_hs = a.state == Connection::State::handshake, b_hs = b.state == Connection::State::handshake;
      // A handshake last active at 9 goes before an open connection last active at 3; between two
      // open ones, 3 goes before 9.
      if (a_hs != b_hs ? a_hs : a.last_active < b.last_active) victim = it;
    }
    if (victim == connections_.end()) return false;
    QTcpSocket* socket = victim->first;
    // Without this, abort() would also queue a drop() for a connection that is erased right here.
    QObject::disconnect(socket, nullptr, &ctx_, nullptr);
    socket->abort();
    connections_.erase(victim);
    socket->deleteLater();
    return true;
  }

  void idle_expired(QTcpSocket* socket) {
    const auto it = connections_.find(socket);
    if (it == connections_.end()) return;
    // Not idle: its data waits only because we stopped reading.
    if (paused_ && (socket->bytesAvailable() > 0 || !it->second->buf.isEmpty()))
      return it->second->idle_timer.start(limits_.idle_timeout_ms);
    socket->abort();
  }

  // Back from a full queue: finish what is buffered, then read on.
  void resume() {
    paused_ = false;
    // The sockets are copied out and looked up again in turn, so the loop holds no map iterator
    // across the handlers.
    std::vector<QTcpSocket*> sockets;
    for (auto& [socket, conn] : connections_) sockets.push_back(socket);
    for (QTcpSocket* socket : sockets) {
      // One connection's frames can fill the queue again; the others then wait for the next
      // resume().
      if (paused_) break;
      const auto it = connections_.find(socket);
      if (it == connections_.end()) continue;
      Connection& c = *it->second;
      // Whole frames may already sit in the buffer, and no readyRead would come for them.
      if (c.state == Connection::State::open) frames(c);
      on_read(socket);
    }
  }

  // Deferred: disconnected can fire synchronously while a handler still uses the connection.
  void drop(QTcpSocket* socket) {
    // Also makes sure that a socket is dropped only once.
    QObject::disconnect(socket, nullptr, &ctx_, nullptr);
    QMetaObject::invokeMethod(
        &ctx_,
        [this, socket] {
          connections_.erase(socket);
          socket->deleteLater();
        },
        Qt::QueuedConnection);
  }

  void on_read(QTcpSocket* socket) {
    const auto it = connections_.find(socket);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    // While the queue is full an open connection is not read: its client waits in TCP.
    while (socket->bytesAvailable() > 0 && !(paused_ && c.state == Connection::State::open)) {
      const QByteArray chunk = socket->read(64 * 1024);
      if (chunk.isEmpty()) break;
      if (c.state == Connection::State::closing) continue;  // discard after our close
      c.last_active = ++activity_;
      if (c.state == Connection::State::open) c.idle_timer.start(limits_.idle_timeout_ms);
      c.buf.append(chunk);
      // Two separate tests, not an else: the handshake may open the connection while the same
      // chunk already holds the first frames behind the headers.
      if (c.state == Connection::State::handshake) handshake(c);
      if (c.state == Connection::State::open) frames(c);
    }
  }

  void send(Connection& c, const QByteArray& bytes) {
    c.socket->write(bytes);
    // A client that keeps sending pings but does not read the pongs would otherwise grow the
    // output without bound.
    if (c.socket->bytesToWrite() > limits_.max_pending_output) c.socket->abort();
  }

  // The given text must end its last header with a line break, since more headers follow it.
  // disconnectFromHost() closes only after the pending bytes are written.
  void finish_with_status(Connection& c, const char* status_and_headers) {
    c.state = Connection::State::closing;
    c.buf.clear();
    c.socket->write(QByteArray(status_and_headers) + "Content-Length: 0\r\nConnection: close\r\n\r\n");
    c.socket->disconnectFromHost();
  }

  void fail(Connection& c, quint16 code) {
    // Set before the write, so no further frame of this client is parsed, while the close frame
    // still leaves before the socket closes.
    c.state = Connection::State::closing;
    c.buf.clear();
    send(c, server_frame(kClose, close_payload(code)));
    c.socket->disconnectFromHost();
  }

  void handshake(Connection& c) {
    const qsizetype end = c.buf.indexOf("\r\n\r\n");
    if (end < 0) {
      if (c.buf.size() > limits_.max_handshake_bytes)
        finish_with_status(c, "HTTP/1.1 431 Request Header Fields Too Large\r\n");
      return;
    }
    // A single read can bring the end of the headers together with bytes beyond the limit, so the
    // size is tested here too.
    if (end + 4 > limits_.max_handshake_bytes)
      return finish_with_status(c, "HTTP/1.1 431 Request Header Fields Too Large\r\n");
    const QList<QByteArray> lines = c.buf.left(end).split('\n');
    // What follows the blank line already belongs to the first frames and stays in the buffer.
    c.buf.remove(0, end + 4);

    const QList<QByteArray> request = trimmed(lines.value(0)).split(' ');
    if (request.size() != 3 || request[0] != "GET" || request[2] != "HTTP/1.1" || !request[1].startsWith('/'))
      return finish_with_status(c, "HTTP/1.1 400 Bad Request\r\n");

    // A multimap keeps repeated headers, so that they can be refused below instead of one silently
    // winning.
    std::multimap<QByteArray, QByteArray> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
      QByteArray line = lines[i];
      if (line.endsWith('\r')) line.chop(1);
      const qsizetype colon = line.indexOf(':');
      // The name is a token right up to the colon: "Origin :" is malformed, not some other header.
      if (colon <= 0 || !is_token(line.left(colon))) return finish_with_status(c, "HTTP/1.1 400 Bad Request\r\n");
      headers.emplace(line.left(colon).toLower(), trimmed(line.mid(colon + 1)));
    }
    // Missing and repeated look the same to the callers: two Host headers fail just as none does.
    const auto one = [&](const QByteArray& name) -> std::optional<QByteArray> {
      if (headers.count(name) != 1) return std::nullopt;
      return headers.find(name)->second;
    };

    const auto upgrade = one("upgrade");
    const auto connection = one("connection");
    const auto key = one("sec-websocket-key");
    if (!one("host") || !upgrade || !has_token(*upgrade, "websocket") || !connection ||
        !has_token(*connection, "upgrade") || !key)
      return finish_with_status(c, "HTTP/1.1 400 Bad Request\r\n");
    // The key must be base64 of exactly 16 bytes, which makes 24 characters.
    const auto decoded = QByteArray::fromBase64Encoding(*key, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 16) return finish_with_status(c, "HTTP/1.1 400 Bad Request\r\n");
    // An empty optional equals no value, so a missing or repeated version also gets 426, with the
    // version this server speaks.
    if (one("sec-websocket-version") != QByteArray("13"))
      return finish_with_status(c, "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\n");

    // No Origin: a native program. Otherwise exactly one Origin, trusted by exact text.
    const auto origins = headers.equal_range("origin");
    const size_t origin_count = headers.count("origin");
    // Browsers add Origin to WebSocket handshakes themselves and page script cannot remove it, so
    // a page is held to the list.
    if (origin_count > 0) {
      const std::string origin = origins.first->second.toStdString();
      if (origin_count != 1 || std::find(trusted_.begin(), trusted_.end(), origin) == trusted_.end())
        return finish_with_status(c, "HTTP/1.1 403 Forbidden\r\n");
    }

    // Hashes the key's base64 text as sent, not the 16 decoded bytes.
    const QByteArray accept = QCryptographicHash::hash(*key + kAcceptGuid, QCryptographicHash::Sha1).toBase64();
    c.socket->write(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept + "\r\n\r\n");
    // Left running, this timer would abort the open connection at the handshake deadline.
    c.handshake_timer.stop();
    c.idle_timer.start(limits_.idle_timeout_ms);
    c.state = Connection::State::open;
  }

  void emit_text(const QByteArray& bytes) {
    if (!platform::is_valid_utf8(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))) return;
    bool was_empty;
    {
      std::lock_guard lock(queue_->mu);
      was_empty = queue_->texts.empty();
      queue_->texts.emplace_back(bytes.constData(), static_cast<size_t>(bytes.size()));
      queue_->bytes += bytes.size() + kPerTextCost;
      // The text is already in, so the total can pass the limit by one text: with a limit of 1000
      // and 990 queued, 100 bytes more make 1154. paused_ is this thread's own copy, read without
      // the lock.
      if (queue_->bytes >= limits_.max_queued_bytes) paused_ = queue_->paused = true;
    }
    // Sent only when the queue stops being empty, so a consumer that leaves texts behind gets no
    // new notice until it has drained them. Called outside the lock, so the notice may itself call
    // take().
    if (was_empty && notice_) notice_();
  }

  void deliver(Connection& c, quint8 opcode, const QByteArray& data) {
    // An invalid text message breaks the protocol; an invalid binary one is only skipped.
    if (opcode == kText &&
        !platform::is_valid_utf8(std::string_view(data.constData(), static_cast<size_t>(data.size()))))
      return fail(c, kInvalidData);
    emit_text(data);
  }

  void frames(Connection& c) {
    while (!paused_ && c.state == Connection::State::open && c.buf.size() >= 2) {
      const auto* b = reinterpret_cast<const quint8*>(c.buf.constData());
      const bool fin = b[0] & 0x80;
      const quint8 opcode = b[0] & 0x0F;
      if ((b[0] & 0x70) || !(b[1] & 0x80)) return fail(c, kProtocolError);  // extensions; unmasked client frame
      quint64 len = b[1] & 0x7F;
      qsizetype header = 2;
      // Values up to 125 are the length itself; 126 means two more length bytes, 127 means eight.
      // A length of 300 comes as 126, 01, 2C, and (1 << 8) | 44 gives 300.
      if (len == 126) {
        if (c.buf.size() < 4) return;
        len = (quint64{b[2]} << 8) | b[3];
        header = 4;
      } else if (len == 127) {
        if (c.buf.size() < 10) return;
        len = 0;
        for (int i = 2; i < 10; ++i) len = (len << 8) | b[i];
        if (len >> 63) return fail(c, kProtocolError);
        header = 10;
      }
      const bool control = opcode & 0x8;
      if (control) {
        // Control frames cannot be split, but may arrive between the parts of a message, so they
        // leave the message state alone.
        if (!fin || len > 125 || (opcode != kClose && opcode != kPing && opcode != kPong))
          return fail(c, kProtocolError);
      } else {
        if (opcode != kContinuation && opcode != kText && opcode != kBinary) return fail(c, kProtocolError);
        // Refuses both a continuation with nothing to continue and a new message begun inside an
        // unfinished one.
        if ((opcode == kContinuation) != c.in_message) return fail(c, kProtocolError);
        const quint64 so_far = c.in_message ? static_cast<quint64>(c.message.size()) : 0;
        // Tested on the announced length, before the payload is waited for: with a limit of 1000
        // and 800 held, a frame of 300 exceeds the remaining 200. Earlier parts passed the same
        // test, so the subtraction cannot wrap.
        if (len > static_cast<quint64>(limits_.max_message_bytes) - so_far) return fail(c, kTooBig);
      }
      // The 4 is the masking key: a masked "hi" takes 2 + 4 + 2 = 8 bytes. If some are missing,
      // the buffer stays untouched and the header is parsed again on the next read.
      const qsizetype total = header + 4 + static_cast<qsizetype>(len);
      if (c.buf.size() < total) return;  // wait for the rest of the frame

      QByteArray payload = c.buf.mid(header + 4, static_cast<qsizetype>(len));
      // Points into the buffer, so the unmasking must be done before remove() shifts the bytes.
      const char* mask = c.buf.constData() + header;
      for (qsizetype i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
      c.buf.remove(0, total);

      switch (opcode) {
        case kText:
        case kBinary:
          if (fin) {
            deliver(c, opcode, payload);
          } else {
            c.in_message = true;
            c.message_opcode = opcode;
            c.message = payload;
          }
          break;
        case kContinuation:
          c.message.append(payload);
          if (fin) {
            c.in_message = false;
            // Takes the message out and leaves an empty one, ready for the next.
            const QByteArray whole = std::exchange(c.message, QByteArray());
            deliver(c, c.message_opcode, whole);
          }
          break;
        case kPing:
          send(c, server_frame(kPong, payload));
          emit_text(payload);
          break;
        case kPong: emit_text(payload); break;
        case kClose: {
          // A close payload is either empty or starts with a two-byte code, so one byte alone is
          // malformed. 03 E8 reads as 1000.
          if (payload.size() == 1) return fail(c, kProtocolError);
          QByteArray reply;
          if (payload.size() >= 2) {
            const quint16 code = static_cast<quint16>((quint8(payload[0]) << 8) | quint8(payload[1]));
            if (!valid_close_code(code)) return fail(c, kProtocolError);
            const QByteArray reason = payload.mid(2);
            if (!platform::is_valid_utf8(std::string_view(reason.constData(), static_cast<size_t>(reason.size()))))
              return fail(c, kInvalidData);
            emit_text(reason);
            // The reply repeats the code without the reason.
            reply = close_payload(code);
          } else {
            // A close without a payload still reaches the consumer, as an empty text.
            emit_text(QByteArray());
          }
          c.state = Connection::State::closing;
          c.buf.clear();
          send(c, server_frame(kClose, reply));
          c.socket->disconnectFromHost();
          return;
        }
      }
    }
  }

  QTcpServer& server_;
  std::shared_ptr<WsLocalServer::Queue> queue_;
  PendingNotice notice_;
  std::vector<std::string> trusted_;
  WsLocalLimits limits_;
  quint64 activity_ = 0;
  bool paused_ = false;
  std::map<QTcpSocket*, std::unique_ptr<Connection>> connections_;
  QObject ctx_;  // receiver of every connection; destroyed first, so no late signal reaches a dead Endpoint
};

}  // namespace

class WsLocalServer::Thread : public QThread {
 public:
  Thread(std::shared_ptr<Queue> queue, PendingNotice notice, std::vector<std::string> trusted, quint16 port,
         WsLocalLimits limits)
      : queue_(std::move(queue)),
        notice_(std::move(notice)),
        trusted_(std::move(trusted)),
        port_(port),
        limits_(limits) {
    setObjectName("ws-local");
  }

  // Blocks until run() has reported: the bound port, or nothing if listening failed.
  std::optional<quint16> wait_listening() {
    std::unique_lock lock(mutex_);
    ready_cv_.wait(lock, [this] { return ready_; });
    return bound_port_;
  }

 protected:
  void run() override {
    // A failure here ends only the endpoint: its connections close, the program runs on.
    try {
      QTcpServer server;
      if (!server.listen(QHostAddress(QHostAddress::LocalHost), port_)) {
        stderr_line("[ws-local] bind falhou: " + server.errorString().toStdString());
        report(std::nullopt);
        return;
      }
      stderr_line("[ws-local] escutando em ws://127.0.0.1:" + std::to_string(server.serverPort()));
      // Declared after the server, so it is destroyed first, while the sockets, which are the
      // server's children, still exist.
      Endpoint endpoint(server, queue_, notice_, trusted_, limits_);
      // Reports the actual port, which differs from port_ when that is 0 and the system picks one.
      report(server.serverPort());
      exec();
    } catch (...) {
      report(std::nullopt);
      log_panic(describe_exception(std::current_exception(), "local endpoint thread"));
    }
  }

 private:
  void report(std::optional<quint16> port) {
    std::lock_guard lock(mutex_);
    // The first report stands: an exception after listening began does not change the port already
    // given out.
    if (ready_) return;
    bound_port_ = port;
    ready_ = true;
    ready_cv_.notify_all();
  }

  std::shared_ptr<Queue> queue_;
  PendingNotice notice_;
  std::vector<std::string> trusted_;
  quint16 port_;
  WsLocalLimits limits_;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  std::optional<quint16> bound_port_;
};

// The thread_ initializer reads queue_, so the class must declare queue_ before it.
WsLocalServer::WsLocalServer(PendingNotice on_pending, std::vector<std::string> trusted_origins, quint16 port,
                             WsLocalLimits limits)
    : queue_(std::make_shared<Queue>()),
      thread_(std::make_unique<Thread>(queue_, std::move(on_pending), std::move(trusted_origins), port, limits)) {
  max_queued_bytes_ = limits.max_queued_bytes;
}

WsLocalServer::~WsLocalServer() { stop(); }

// Can be called again, as the destructor does. It must not be called from the notice, which runs
// on this very thread and would wait for itself.
void WsLocalServer::stop() {
  thread_->quit();
  thread_->wait();
}

void WsLocalServer::start() { thread_->start(); }

std::optional<quint16> WsLocalServer::wait_listening() { return thread_->wait_listening(); }

std::vector<std::string> WsLocalServer::take(size_t max_count, qint64 max_bytes) {
  std::vector<std::string> out;
  qint64 taken = 0;
  std::lock_guard lock(queue_->mu);
  // The first text is taken whatever its size, so one larger than max_bytes cannot block the
  // queue. With max_bytes 200 and texts of 100 bytes, each costing 164, two are taken: the total
  // is 164 before the second and 328 after.
  while (!queue_->texts.empty() && out.size() < max_count && (out.empty() || taken < max_bytes)) {
    const qint64 cost = static_cast<qint64>(queue_->texts.front().size()) + kPerTextCost;
    taken += cost;
    queue_->bytes -= cost;
    out.push_back(std::move(queue_->texts.front()));
    queue_->texts.pop_front();
  }
  // Reading resumes once half the room is free again, not at every single text.
  if (queue_->paused && queue_->bytes <= max_queued_bytes_ / 2 && queue_->waker) {
    queue_->paused = false;
    // Posted, because paused_ and the sockets belong to the endpoint's thread. The lock held here
    // keeps the waker alive, since ~Endpoint needs it to clear the pointer first.
    QMetaObject::invokeMethod(queue_->waker, queue_->resume, Qt::QueuedConnection);
  }
  return out;
}

qint64 WsLocalServer::queued_bytes() const {
  std::lock_guard lock(queue_->mu);
  return queue_->bytes;
}

}  // namespace quorvane_lib

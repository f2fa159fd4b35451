#include "ws_local/ws_local.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>

#include "test_support.h"

using namespace quorvane_lib;
using quorvane_test::ensure_app;

namespace {

// Runs the event loop until `done` holds; the limit only guards against a hang.
bool pump_until(const std::function<bool()>& done, int limit_ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  // The condition is tested before the clock, so one that already holds returns true without
  // running any events, even with a limit of 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// What the consumer took from the endpoint's queue, in order.
struct Events {
  // Guards `got`, which the endpoint's thread fills and the test thread reads.
  std::mutex mutex;
  std::vector<std::string> got;
  // Atomic because the test thread sets it while the notice reads it on the endpoint's thread.
  // Null means there is nothing to take from.
  std::atomic<WsLocalServer*> server{nullptr};
  // When false, texts stay in the endpoint's queue until a test calls take() itself, which is how
  // the full queue is produced.
  std::atomic<bool> auto_take{true};

  // Called on the endpoint's thread when texts start waiting.
  PendingNotice notice() {
    // The callback keeps a bare `this`, so the Events object has to outlive the server that holds
    // the callback.
    return [this] {
      if (auto_take) take();
    };
  }
  size_t take(size_t max = SIZE_MAX) {
    WsLocalServer* s = server;
    if (!s) return 0;
    // The queue is emptied before the mutex is locked, so the lock is never held during a call
    // into the server.
    auto texts = s->take(max);
    std::lock_guard lock(mutex);
    for (auto& t : texts) got.push_back(std::move(t));
    return texts.size();
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex);
    return got;
  }
  // At least n, not exactly n: a surplus text ends the wait at once and is then caught by the
  // comparison of the whole list.
  bool has(size_t n) { return texts().size() >= n; }
  void clear() {
    std::lock_guard lock(mutex);
    got.clear();
  }
};

// Captures what this process writes to standard error meanwhile.
class StderrCapture {
 public:
  StderrCapture() {
    // Text buffered earlier is pushed out first, or it would land in the capture file.
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  // Puts standard error back and returns what was written in between. Call it once: it also closes
  // the saved descriptor and the file.
  std::string finish() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::string out;
    // The redirected descriptor shares its file offset with `file_`, so after the writes the
    // position is at the end and reading would yield nothing.
    std::rewind(file_);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    std::fclose(file_);
    return out;
  }

 private:
  std::FILE* file_;
  int saved_;
};

class WsLocalTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_app(); }
  void TearDown() override {
    // Tests that build their own server leave `server_` null. Otherwise the server stops first,
    // while a late notice can still find a valid pointer.
    if (server_) server_->stop();
    events_.server = nullptr;
  }

  quint16 start(std::vector<std::string> trusted = {}, WsLocalLimits limits = {}) {
    // Port 0 lets the system pick a free port, so the real number is known only from
    // wait_listening().
    server_ = std::make_unique<WsLocalServer>(events_.notice(), std::move(trusted), 0, limits);
    // Set before start(), so that the first notice already finds the server.
    events_.server = server_.get();
    server_->start();
    const auto port = server_->wait_listening();
    EXPECT_TRUE(port.has_value());
    port_ = port.value_or(0);
    return port_;
  }

  std::unique_ptr<QWebSocket> connect_client(const QString& origin = QString()) {
    auto ws = std::make_unique<QWebSocket>(origin);
    ws->open(QUrl(QString("ws://127.0.0.1:%1/").arg(port_)));
    pump_until([&] {
      // A refused handshake ends in UnconnectedState, so the wait covers both outcomes. The socket
      // is returned either way and the caller checks its state.
      return ws->state() == QAbstractSocket::ConnectedState || ws->state() == QAbstractSocket::UnconnectedState;
    });
    return ws;
  }

  // Declared before `server_` and so destroyed after it, since the server's notice points into
  // this object.
  Events events_;
  std::unique_ptr<WsLocalServer> server_;
  quint16 port_ = 0;
};

TEST_F(WsLocalTest, ListeningLineNamesTheActualPort) {
  StderrCapture capture;
  const quint16 port = start();
  EXPECT_EQ(capture.finish(), "[ws-local] escutando em ws://127.0.0.1:" + std::to_string(port) + "\n");
}

TEST_F(WsLocalTest, ClientWithoutOriginDeliversTheExactText) {
  start({"app://ui"});
  auto ws = connect_client();
  ASSERT_EQ(ws->state(), QAbstractSocket::ConnectedState);
  ws->sendTextMessage(R"({"action":"open"})");
  // Six characters but ten bytes in UTF-8, so a text cut or re-encoded on the way would not
  // compare equal.
  ws->sendTextMessage(QString::fromUtf8("açaí ✓"));
  ASSERT_TRUE(pump_until([&] { return events_.has(2); }));
  EXPECT_EQ(events_.texts(), (std::vector<std::string>{R"({"action":"open"})", "açaí ✓"}));
}

TEST_F(WsLocalTest, OriginsAreAdmittedOnlyWhenTrustedByExactText) {
  start({"app://ui"});
  auto trusted = connect_client("app://ui");
  EXPECT_EQ(trusted->state(), QAbstractSocket::ConnectedState);
  // The first differs from the trusted entry only in case, and the last is the literal word that
  // browsers send for an opaque origin.
  for (const char* origin : {"APP://UI", "https://evil.example", "null"}) {
    auto ws = connect_client(origin);
    EXPECT_NE(ws->state(), QAbstractSocket::ConnectedState) << origin;
  }
  trusted->sendTextMessage("ok");
  ASSERT_TRUE(pump_until([&] { return events_.has(1); }));
  EXPECT_EQ(events_.texts(), std::vector<std::string>{"ok"});
}

TEST_F(WsLocalTest, UntrustedOriginGets403BeforeTheUpgrade) {
  start({"app://ui"});
  // A raw socket shows the status line itself, where QWebSocket would only report a failed
  // connection.
  QTcpSocket raw;
  raw.connectToHost("127.0.0.1", port_);
  ASSERT_TRUE(raw.waitForConnected(5000));
  raw.write(
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Origin: https://evil.example\r\n\r\n");
  QByteArray reply;
  pump_until([&] {
    raw.waitForReadyRead(10);
    reply += raw.readAll();
    return raw.state() == QAbstractSocket::UnconnectedState;
  });
  EXPECT_TRUE(reply.startsWith("HTTP/1.1 403 ")) << reply.toStdString();
  EXPECT_TRUE(events_.texts().empty());
}

// White space before the colon makes a request malformed: refused with 400 whatever the
// header, and never read as a request without that header (an Origin that would slip past).
TEST_F(WsLocalTest, HeaderNamesAreTokensUpToTheColon) {
  start({"app://ui"});
  struct Row {
    const char* header;
    const char* status;
  };
  const Row rows[] = {
      {"Origin : https://evil.example\r\n", "400"},
      {"Origin\t: https://evil.example\r\n", "400"},
      {"Origin : app://ui\r\n", "400"},
      {"X-Extra : 1\r\n", "400"},
      {"Or igin: https://evil.example\r\n", "400"},
      {" Origin: https://evil.example\r\n", "400"},
      {"Origin: https://evil.example\r\n", "403"},
      {"Origin:app://ui\r\n", "101"},
      {"", "101"},
  };
  for (const Row& r : rows) {
    QTcpSocket raw;
    raw.connectToHost("127.0.0.1", port_);
    ASSERT_TRUE(raw.waitForConnected(5000));
    raw.write(QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n") +
              r.header + "\r\n");
    QByteArray reply;
    pump_until([&] {
      raw.waitForReadyRead(10);
      reply += raw.readAll();
      // A 101 leaves the connection open, so the end of the headers has to end the wait as well as
      // a close.
      return reply.contains("\r\n\r\n") || raw.state() == QAbstractSocket::UnconnectedState;
    });
    EXPECT_TRUE(reply.startsWith(QByteArray("HTTP/1.1 ") + r.status + " ")) << r.header << reply.toStdString();
  }
  EXPECT_TRUE(events_.texts().empty());
}

TEST_F(WsLocalTest, ControlFramesCarryTheirText) {
  start();
  auto ws = connect_client();
  ASSERT_EQ(ws->state(), QAbstractSocket::ConnectedState);
  ws->ping(QByteArray());
  ws->ping("hi");
  ws->sendBinaryMessage("bin");
  ws->close(QWebSocketProtocol::CloseCodeNormal, "tchau");
  ASSERT_TRUE(pump_until([&] { return events_.has(4); }));
  EXPECT_EQ(events_.texts(), (std::vector<std::string>{"", "hi", "bin", "tchau"}));

  auto quiet = connect_client();
  // A close without a reason still delivers a text, the empty one.
  quiet->close();
  ASSERT_TRUE(pump_until([&] { return events_.has(5); }));
  EXPECT_EQ(events_.texts().back(), "");
}

TEST_F(WsLocalTest, InvalidUtf8BinaryIsSkippedAndTheConnectionStays) {
  start();
  auto ws = connect_client();
  ASSERT_EQ(ws->state(), QAbstractSocket::ConnectedState);
  // Neither 0xff nor 0xfe occurs in UTF-8, and 0xc3 lacks its second byte. The ping below holds an
  // overlong form, which is invalid too.
  ws->sendBinaryMessage(QByteArray("\xff\xfe\xc3", 3));
  ws->ping(QByteArray("\xc0\xaf", 2));
  // Frames of one connection arrive in order, so seeing this text alone proves that the two before
  // it were dropped.
  ws->sendTextMessage("next");
  ASSERT_TRUE(pump_until([&] { return events_.has(1); }));
  EXPECT_EQ(events_.texts(), std::vector<std::string>{"next"});
  EXPECT_EQ(ws->state(), QAbstractSocket::ConnectedState);
}

TEST_F(WsLocalTest, TwoClientsBothDeliver) {
  start();
  auto a = connect_client();
  auto b = connect_client();
  ASSERT_EQ(a->state(), QAbstractSocket::ConnectedState);
  ASSERT_EQ(b->state(), QAbstractSocket::ConnectedState);
  a->sendTextMessage("from a");
  b->sendTextMessage("from b");
  ASSERT_TRUE(pump_until([&] { return events_.has(2); }));
  auto texts = events_.texts();
  // Nothing orders texts from different connections, so they are sorted before comparing.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"from a", "from b"}));
}

TEST_F(WsLocalTest, OversizedMessageClosesOnlyThatConnection) {
  WsLocalLimits limits;
  limits.max_message_bytes = 1000;
  start({}, limits);
  auto big = connect_client();
  auto other = connect_client();
  ASSERT_EQ(big->state(), QAbstractSocket::ConnectedState);
  big->setOutgoingFrameSize(300);  // the limit holds across fragments
  // Exactly the limit, sent as frames of 300, 300, 300 and 100 bytes, must pass. One byte more,
  // below, closes the connection and delivers nothing.
  big->sendTextMessage(QString(1000, 'x'));
  ASSERT_TRUE(pump_until([&] { return events_.has(1); }));
  big->sendTextMessage(QString(1001, 'y'));
  EXPECT_TRUE(pump_until([&] { return big->state() == QAbstractSocket::UnconnectedState; }));
  other->sendTextMessage("still here");
  ASSERT_TRUE(pump_until([&] { return events_.has(2); }));
  const auto texts = events_.texts();
  EXPECT_EQ(texts, (std::vector<std::string>{std::string(1000, 'x'), "still here"}));
}

TEST_F(WsLocalTest, AtTheCapTheStalestConnectionMakesRoom) {
  WsLocalLimits limits;
  limits.max_connections = 3;
  start({}, limits);
  // Three idle connections fill the cap; the one quiet longest goes for a newcomer.
  auto oldest = connect_client();
  auto a = connect_client();
  auto b = connect_client();
  a->sendTextMessage("a");
  b->sendTextMessage("b");
  // Waiting here makes sure the endpoint has seen both messages, which leaves `oldest` as the
  // quietest before the fourth client arrives.
  ASSERT_TRUE(pump_until([&] { return events_.has(2); }));
  auto late = connect_client();
  ASSERT_EQ(late->state(), QAbstractSocket::ConnectedState);
  late->sendTextMessage("late");
  ASSERT_TRUE(pump_until([&] { return events_.has(3); }));
  EXPECT_TRUE(pump_until([&] { return oldest->state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_EQ(a->state(), QAbstractSocket::ConnectedState);
  EXPECT_EQ(b->state(), QAbstractSocket::ConnectedState);

  // Half-sent handshakes at the cap give way before any open connection.
  std::vector<std::unique_ptr<QTcpSocket>> half;
  for (int i = 0; i < 3; ++i) {
    auto raw = std::make_unique<QTcpSocket>();
    raw->connectToHost("127.0.0.1", port_);
    ASSERT_TRUE(raw->waitForConnected(5000));
    // Without the blank line that ends the headers, the handshake stays unfinished.
    raw->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    raw->flush();
    half.push_back(std::move(raw));
  }
  auto after = connect_client();
  ASSERT_EQ(after->state(), QAbstractSocket::ConnectedState);
  after->sendTextMessage("after");
  // The texts "a", "b", "late" and "after" make four, so connections closed to make room must add
  // none.
  ASSERT_TRUE(pump_until([&] { return events_.has(4); }));
  EXPECT_EQ(events_.texts().back(), "after");
}

TEST_F(WsLocalTest, QuietConnectionsAndUnfinishedHandshakesAreClosed) {
  WsLocalLimits limits;
  limits.idle_timeout_ms = 300;
  limits.handshake_timeout_ms = 300;
  start({}, limits);
  auto quiet = connect_client();
  ASSERT_EQ(quiet->state(), QAbstractSocket::ConnectedState);
  QTcpSocket raw;
  raw.connectToHost("127.0.0.1", port_);
  ASSERT_TRUE(raw.waitForConnected(5000));
  raw.write("GET / HTTP/1.1\r\n");
  EXPECT_TRUE(pump_until([&] {
    raw.waitForReadyRead(5);
    return quiet->state() == QAbstractSocket::UnconnectedState && raw.state() == QAbstractSocket::UnconnectedState;
  }));
  EXPECT_TRUE(events_.texts().size() <= 1);  // at most the empty text of the close
}

TEST_F(WsLocalTest, DefaultsCloseHalfOpenSocketsSoonerThanIdleOnes) {
  const WsLocalLimits d;
  EXPECT_LE(d.handshake_timeout_ms, 5000);
  EXPECT_GT(d.idle_timeout_ms, d.handshake_timeout_ms);
  EXPECT_LE(d.max_queued_bytes, 16 << 20);
}

TEST_F(WsLocalTest, AFullQueueStopsReadingAndLosesNothing) {
  WsLocalLimits limits;
  limits.max_queued_bytes = 256 * 1024;
  // Set before start(), so no notice can drain the queue.
  events_.auto_take = false;
  start({}, limits);
  constexpr int kClients = 4, kEach = 100;
  // Four such chunks are 262,144 bytes, which is already the whole bound of 256 KiB.
  const QByteArray chunk(64 * 1024, 'x');
  std::vector<std::unique_ptr<QWebSocket>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(connect_client());
    ASSERT_EQ(clients.back()->state(), QAbstractSocket::ConnectedState);
    for (int i = 0; i < kEach; ++i)
      clients.back()->sendTextMessage(QString::number(c) + ":" + QString::number(i) + ":" + chunk);
  }
  // Nobody takes: the queue fills to its bound and stays there while 25 MiB wait.
  ASSERT_TRUE(pump_until([&] { return server_->queued_bytes() >= limits.max_queued_bytes; }, 20000));
  // The text that crosses the bound is still queued, so one text of overshoot is allowed: 65,536 +
  // 80 = 65,616 bytes, for a ceiling of 327,760.
  const qint64 one_text = chunk.size() + 64 + 16;
  EXPECT_LE(server_->queued_bytes(), limits.max_queued_bytes + one_text);

  // Taking frees room and reading resumes, until every text has arrived in order.
  qint64 peak = 0;
  ASSERT_TRUE(pump_until(
      [&] {
        // Sampled before the take, when the queue is at its fullest in this pass.
        peak = std::max(peak, server_->queued_bytes());
        events_.take(8);
        return events_.has(kClients * kEach);
      },
      60000));
  EXPECT_LE(peak, limits.max_queued_bytes + one_text);
  // The next index expected from each client. Order is promised within a connection, not between
  // them.
  std::vector<int> next(kClients, 0);
  for (const auto& t : events_.texts()) {
    // For "2:17:xxx" the colons are at 1 and 4, giving client 2, index 17 and a payload that
    // starts at 5.
    const auto first = t.find(':'), second = t.find(':', first + 1);
    const int c = std::stoi(t.substr(0, first)), i = std::stoi(t.substr(first + 1, second - first - 1));
    EXPECT_EQ(i, next[c]++) << "client " << c;
    EXPECT_EQ(t.size() - second - 1, size_t(chunk.size()));
  }
}

TEST_F(WsLocalTest, TenClientsDeliverEveryMessage) {
  start();
  std::vector<std::unique_ptr<QWebSocket>> clients;
  for (int c = 0; c < 10; ++c) {
    clients.push_back(connect_client());
    ASSERT_EQ(clients.back()->state(), QAbstractSocket::ConnectedState);
  }
  for (int i = 0; i < 1000; ++i)
    for (int c = 0; c < 10; ++c) clients[c]->sendTextMessage(QString("%1-%2").arg(c).arg(i));
  ASSERT_TRUE(pump_until([&] { return events_.has(10000); }, 60000));
  // The wait accepts more than 10,000, so this exact count is what would expose a duplicate.
  EXPECT_EQ(events_.texts().size(), 10000u);
}

TEST_F(WsLocalTest, AFailureOnTheEndpointThreadEndsOnlyThatThread) {
  quorvane_test::TempLocalAppData app_data("quorvane-ws-panic");
  StderrCapture capture;
  // The notice runs on the endpoint's thread once a text waits, so the exception is raised there
  // and not in the test.
  WsLocalServer server([] { throw std::runtime_error("endpoint exploded"); }, {}, 0);
  server.start();
  const auto port = server.wait_listening();
  ASSERT_TRUE(port.has_value());
  // connect_client() dials `port_`, which start() would normally have set.
  port_ = *port;
  auto ws = connect_client();
  ASSERT_EQ(ws->state(), QAbstractSocket::ConnectedState);
  ws->sendTextMessage("boom");
  // The endpoint's failure closes its connections; this process goes on.
  EXPECT_TRUE(pump_until([&] { return ws->state() == QAbstractSocket::UnconnectedState; }));
  server.stop();
  const std::string err = capture.finish();
  // A search rather than an equality, because the capture also holds the line about listening.
  EXPECT_NE(err.find("[quorvane] PANIC: panicked on the local endpoint thread:\nendpoint exploded\n"),
            std::string::npos)
      << err;
}

// A client frame, masked unless told otherwise (lengths up to 125).
QByteArray frame(quint8 first_byte, const QByteArray& payload, bool masked = true) {
  QByteArray f;
  f.append(static_cast<char>(first_byte));
  // The top bit says masked and the other seven hold the length. 126 and 127 would announce a
  // longer length field, hence the limit of 125.
  f.append(static_cast<char>((masked ? 0x80 : 0) | payload.size()));
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  if (masked) f.append(mask, 4);
  // The four mask bytes repeat over the payload: "hey" becomes 0x79 0x47 0x4a.
  for (qsizetype i = 0; i < payload.size(); ++i) f.append(masked ? char(payload[i] ^ mask[i % 4]) : payload[i]);
  return f;
}

TEST_F(WsLocalTest, RawFramesFollowTheProtocol) {
  start();
  const QByteArray handshake =
      "GET /any/path HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  // Close code 1000 in network byte order, 0x03e8.
  const QByteArray code1000("\x03\xe8", 2);
  // In the first byte 0x80 marks the last fragment and the low four bits are the opcode. A ping
  // may come between fragments, so "p" is delivered before "hello". The reserved close code is
  // 0x03ed, 1005, which may not be sent in a frame.
  const struct {
    const char* name;
    // The endpoint therefore has to keep the bytes that follow the headers and read them as
    // frames.
    QByteArray bytes;  // sent in the same write as the handshake
    std::vector<std::string> texts;
    bool stays_open;
  } rows[] = {
      {"text", frame(0x81, "hey"), {"hey"}, true},
      {"fragmented text", frame(0x01, "he") + frame(0x89, "p") + frame(0x80, "llo"), {"p", "hello"}, true},
      {"pong", frame(0x8A, "pg"), {"pg"}, true},
      {"close without payload", frame(0x88, ""), {""}, false},
      {"close with reason", frame(0x88, code1000 + "fim"), {"fim"}, false},
      {"unmasked frame", frame(0x81, "x", false), {}, false},
      {"reserved bit", frame(0xC1, "x"), {}, false},
      {"unknown opcode", frame(0x83, "x"), {}, false},
      {"fragmented ping", frame(0x09, "x"), {}, false},
      {"continuation first", frame(0x80, "x"), {}, false},
      {"text inside a fragmented text", frame(0x01, "a") + frame(0x81, "b"), {}, false},
      {"invalid UTF-8 text", frame(0x81, QByteArray("\xff", 1)), {}, false},
      {"one-byte close", frame(0x88, "x"), {}, false},
      {"close with an invalid reason", frame(0x88, code1000 + QByteArray("\xff", 1)), {}, false},
      {"close with a reserved code", frame(0x88, QByteArray("\x03\xed", 2)), {}, false},
      {"64-bit length with the top bit", QByteArray("\x82\xff\x80\0\0\0\0\0\0\0", 10), {}, false},
  };
  for (const auto& r : rows) {
    // One server serves all rows, so the texts of the row before have to go.
    events_.clear();
    QTcpSocket raw;
    raw.connectToHost("127.0.0.1", port_);
    ASSERT_TRUE(raw.waitForConnected(5000)) << r.name;
    raw.write(handshake + r.bytes);
    QByteArray reply;
    const bool closed = pump_until([&] {
      raw.waitForReadyRead(5);
      reply += raw.readAll();
      // The event can come before this side has read the handshake's answer.
      return raw.state() == QAbstractSocket::UnconnectedState ||
             (r.stays_open && events_.has(r.texts.size()) && reply.contains("\r\n\r\n"));
    });
    EXPECT_TRUE(closed) << r.name;
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 101 Switching Protocols\r\n")) << r.name;
    // The accept value depends only on the request's key, so the fixed key gives this one answer.
    EXPECT_TRUE(reply.contains("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n")) << r.name;
    EXPECT_EQ(raw.state() == QAbstractSocket::ConnectedState, r.stays_open) << r.name;
    // A protocol error leaves the list empty, unlike a proper close without payload, which
    // delivers an empty text.
    EXPECT_EQ(events_.texts(), r.texts) << r.name;
  }
}

TEST_F(WsLocalTest, PortAlreadyTakenLogsTheBindFailure) {
  QTcpServer holder;
  // Holds the port for the whole test, so the server's bind to the same address and port has to
  // fail.
  ASSERT_TRUE(holder.listen(QHostAddress(QHostAddress::LocalHost), 0));
  StderrCapture capture;
  WsLocalServer server([] {}, {}, holder.serverPort());
  server.start();
  EXPECT_EQ(server.wait_listening(), std::nullopt);
  const std::string err = capture.finish();
  // rfind with position 0 matches only at the start, so the message must come first. The rest of
  // the line is the system's wording and is left open.
  EXPECT_EQ(err.rfind("[ws-local] bind falhou: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

}  // namespace

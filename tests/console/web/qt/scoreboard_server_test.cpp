// The scoreboard server against clients that do not play by the rules: it
// answers GET alone, survives floods and stuck readers, and keeps serving.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/web/request_gate.h"
#include "console/web/scoreboard_server.h"
#include "match/scoreboard.h"
#include "match/scoreboard_feed.h"
#include "rules/editions.h"
#include "tests/support/feed_world.h"
#include "tests/support/qt_wait.h"
#include "tests/support/feed_client.h"

namespace tarnel::web {
namespace {

using testing::SmallWindowSocket;

bool WaitFor(const std::function<bool()>& done, int ms = 5000) { return tarnel::WaitFor(done, ms); }

QByteArray Upgrade(quint16 port, const QByteArray& more = {}) {
  return "GET /live HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         more + "\r\n";
}

class ScoreboardServerTest : public testing::FeedWorldTest {
 protected:
  void Serve(ServerLimits limits = {}) {
    server = std::make_unique<ScoreboardServer>(
        feed, [this](const std::string& line) { told.push_back(line); }, limits);
    ASSERT_TRUE(server->Start("127.0.0.1", 0));
    port = server->Port();
  }

  // Sends request, returns what came back once a whole answer is in or the
  // server closed (at most ms).
  QByteArray Exchange(const QByteArray& request, int ms = 3000) {
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", port);
    if (!WaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, ms)) return {};
    socket.write(request);
    QByteArray got;
    WaitFor([&] {
      got += socket.readAll();
      const int end = got.indexOf("\r\n\r\n");
      if (end < 0) return socket.state() == QAbstractSocket::UnconnectedState;
      const int at = got.toLower().indexOf("content-length:");
      const int length = at < 0 ? 0 : got.mid(at + 15, got.indexOf("\r\n", at) - at - 15).trimmed().toInt();
      return got.size() >= end + 4 + length || socket.state() == QAbstractSocket::UnconnectedState;
    }, ms);
    return got;
  }

  // "Host: x" in a request stands for this server's own address and port.
  QByteArray Named(QByteArray request) const {
    return request.replace("Host: x\r\n", "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n");
  }

  bool ServesPage() { return Exchange(Named("GET / HTTP/1.1\r\nHost: x\r\n\r\n")).startsWith("HTTP/1.1 200"); }

  std::unique_ptr<ScoreboardServer> server;
  std::vector<std::string> told;
  quint16 port = 0;
};

TEST_F(ScoreboardServerTest, AnswersGetAloneAndSaysNoPlainly) {
  Serve();
  struct Case {
    const char* request;
    const char* status;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200"},
      {"GET /?overlay=1 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200"},
      {"GET /state.json HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200"},
      {"GET /scoreboard.js HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200"},
      {"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"GET /live HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 426"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 405"},
      {"PUT /state.json HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405"},
      {"DELETE / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405"},
      {"OPTIONS / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405"},
      {"PATCH /live HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const QByteArray answer = Exchange(Named(c.request));
    EXPECT_TRUE(answer.startsWith(c.status)) << answer.left(200).toStdString();
    const QByteArray lower = answer.toLower();
    EXPECT_TRUE(lower.contains("content-security-policy: default-src 'none'; script-src 'self';"))
        << answer.left(400).toStdString();
    EXPECT_FALSE(lower.contains("unsafe-"));
  }
  // Nonsense that is not HTTP gets no page, and the server goes on.
  EXPECT_FALSE(Exchange("BREW /pot HTCPCP/1.0\r\n\r\n", 1500).contains(" 200 "));
  EXPECT_FALSE(Exchange(QByteArray(4096, '\0'), 1500).contains(" 200 "));
  EXPECT_TRUE(ServesPage());
}

// /league.json and /league.csv are answered when the league's read returns:
// later, "cannot be read now", or not found; a client gone meanwhile is
// nothing to answer.
TEST_F(ScoreboardServerTest, TheLeagueAnswersWhenItsReadReturns) {
  Serve();
  std::vector<std::pair<std::string, ScoreboardServer::LeagueAnswer>> asked;
  server->ServeLeague([&](const ScoreboardServer::LeagueAsk& ask, ScoreboardServer::LeagueAnswer answer) {
    asked.emplace_back(ask.player, std::move(answer));
  });
  struct Case {
    const char* request;
    bool readable;                     // what the read returns
    std::optional<std::string> text;
    const char* status;
    const char* body;
  };
  const Case cases[] = {
      {"GET /league.json?player=Ann HTTP/1.1\r\nHost: x\r\n\r\n", true, "{\"leaderboard\":[]}",
       "HTTP/1.1 200", "{\"leaderboard\":[]}"},
      {"GET /league.csv?match=7 HTTP/1.1\r\nHost: x\r\n\r\n", true, std::nullopt, "HTTP/1.1 404",
       "Not found."},
      {"GET /league.csv HTTP/1.1\r\nHost: x\r\n\r\n", false, std::nullopt, "HTTP/1.1 503",
       "The league cannot be read now."},
      {"GET /league.json HTTP/1.1\r\nHost: x\r\n\r\n", false, std::nullopt, "HTTP/1.1 503",
       "The league cannot be read now."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    asked.clear();
    QTimer::singleShot(200, [&] {
      ASSERT_EQ(asked.size(), 1u);
      asked[0].second(c.readable, c.text);
    });
    const QByteArray answer = Exchange(Named(c.request));
    EXPECT_TRUE(answer.startsWith(c.status)) << answer.toStdString();
    EXPECT_TRUE(answer.contains(c.body)) << answer.toStdString();
  }
  EXPECT_EQ(asked[0].first, "");
  EXPECT_TRUE(Exchange(Named("POST /league.json HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"))
                  .startsWith("HTTP/1.1 405"));
  // Asked, then gone before the read returns.
  asked.clear();
  {
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", port);
    ASSERT_TRUE(WaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write(Named("GET /league.json HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(WaitFor([&] { return asked.size() == 1; }));
  }
  WaitFor([&] { return server->Connections() == 0; }, 2000);
  asked[0].second(true, std::string("{}"));
  EXPECT_TRUE(ServesPage());
}

TEST_F(ScoreboardServerTest, HugeHeadersAndSilentClientsAreClosed) {
  ServerLimits limits;
  limits.idleMs = 300;
  limits.requestMs = 300;
  Serve(limits);
  QTcpSocket huge;
  huge.connectToHost("127.0.0.1", port);
  ASSERT_TRUE(WaitFor([&] { return huge.state() == QAbstractSocket::ConnectedState; }));
  huge.write(Named("GET / HTTP/1.1\r\nHost: x\r\nX-Padding: "));
  huge.write(QByteArray(4 * 1024 * 1024, 'a'));
  QTcpSocket silent;
  silent.connectToHost("127.0.0.1", port);
  EXPECT_TRUE(WaitFor([&] {
    huge.readAll();
    return huge.state() == QAbstractSocket::UnconnectedState &&
           silent.state() == QAbstractSocket::UnconnectedState;
  }));
  EXPECT_FALSE(huge.readAll().contains(" 200 "));
  EXPECT_TRUE(WaitFor([&] { return server->Connections() == 0; }));
  EXPECT_TRUE(ServesPage());
}

// Requests sent one after another whose answers are never read: the
// connection is closed once its unsent answers pass the backlog bound, long
// before any deadline; one that reads what it asked for gets every answer.
TEST_F(ScoreboardServerTest, AClientThatAsksWithoutReadingIsClosed) {
  ServerLimits limits;
  limits.maxBacklogBytes = 256 * 1024;
  limits.idleMs = 600000;
  limits.requestMs = 600000;
  Serve(limits);
  const QByteArray ask = Named("GET /scoreboard.js HTTP/1.1\r\nHost: x\r\n\r\n").repeated(50);

  const int fd = SmallWindowSocket(port);
  ASSERT_GE(fd, 0);
  qint64 sent = 0;
  EXPECT_TRUE(WaitFor([&] {
    const ssize_t n = ::send(fd, ask.constData(), ask.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) sent += n;
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
  }, 20000)) << "still open after " << sent << " bytes of requests";
  ::close(fd);
  EXPECT_EQ(server->Connections(), 0);

  QTcpSocket reader;
  reader.connectToHost("127.0.0.1", port);
  ASSERT_TRUE(WaitFor([&] { return reader.state() == QAbstractSocket::ConnectedState; }));
  reader.write(ask);
  QByteArray got;
  EXPECT_TRUE(WaitFor([&] {
    got += reader.readAll();
    return got.count("HTTP/1.1 200 OK") == 50;
  })) << got.count("HTTP/1.1 200 OK");
}

TEST_F(ScoreboardServerTest, AThousandConnectionsOpenedAndDroppedLeaveNothingBehind) {
  Serve();
  // In waves, so a low descriptor limit on the machine is no obstacle.
  for (int wave = 0; wave < 4; ++wave) {
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < 250; ++i) {
      sockets.push_back(std::make_unique<QTcpSocket>());
      sockets.back()->connectToHost("127.0.0.1", port);
      if (i % 2) sockets.back()->write("GET / HTTP/1.1\r\nHo");  // half a request
    }
    ASSERT_TRUE(WaitFor([&] {
      for (auto& s : sockets)
        if (s->state() == QAbstractSocket::ConnectingState ||
            s->state() == QAbstractSocket::HostLookupState)
          return false;
      return true;
    }, 10000));
    for (auto& s : sockets) s->abort();
  }
  EXPECT_TRUE(WaitFor([&] { return server->Connections() == 0; }, 10000)) << server->Connections();
  EXPECT_TRUE(ServesPage());
}

// A viewer on a bare socket with a small window, which reads only when told.
class RawViewer {
 public:
  explicit RawViewer(quint16 port) : fd_(SmallWindowSocket(port)) {
    ok_ = fd_ >= 0;
    const QByteArray upgrade = Upgrade(port);
    ok_ = ok_ && ::send(fd_, upgrade.constData(), upgrade.size(), 0) == upgrade.size();
  }
  ~RawViewer() { Close(); }
  bool ok() const { return ok_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Reads what is there now; false once the server has closed.
  bool Read() {
    char chunk[65536];
    for (;;) {
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got == 0) return false;
      if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      in_.append(chunk, got);
      Frames();
    }
  }
  std::vector<QByteArray> messages;  // text messages whole, in order

  // Sends up to count pings (as much as the socket takes now); false once
  // the server has closed.
  bool Ping(int count) {
    const QByteArray frame = PingFrame();
    for (int i = 0; i < count; ++i) {
      const ssize_t sent = ::send(fd_, frame.constData(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
  }
  // A masked ping with the largest payload a control frame may carry.
  static QByteArray PingFrame() {
    QByteArray frame("\x89\xFD\x01\x02\x03\x04", 6);
    frame.append(QByteArray(125, 'p'));
    return frame;
  }

 private:
  void Frames() { testing::TakeFrames(in_, answered_, upgraded_, messages); }
  int fd_;
  bool ok_ = false;
  bool answered_ = false;
  bool upgraded_ = false;
  QByteArray in_;
};

// Viewers that stop reading: the changes they cannot take are not kept for
// them, so what they hold stays bounded whatever the match does; one that
// reads again is given the latest whole state and follows from there; one
// that never does is dropped at the idle deadline; the others miss nothing.
TEST_F(ScoreboardServerTest, ASlowViewerGetsTheLatestStateAndHoldsLittle) {
  ServerLimits limits;
  limits.maxBacklogBytes = 256 * 1024;
  limits.idleMs = 1500;
  Serve(limits);
  // Long names make each change large (some 100 kB).
  for (int i = 0; i < 1000; ++i)
    world.table().SetName(1000 + i, "Player " + std::to_string(i) + std::string(60, 'x'));
  RequestRefresh(world.match());
  world.host.PumpNow();

  QWebSocket good;
  std::vector<QString> good_messages;
  QObject::connect(&good, &QWebSocket::textMessageReceived, [&](const QString& m) { good_messages.push_back(m); });
  good.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
  ASSERT_TRUE(WaitFor([&] { return good_messages.size() == 1 && server->Viewers() == 1; }));

  RawViewer later(port), never(port);
  ASSERT_TRUE(later.ok() && never.ok());
  ASSERT_TRUE(WaitFor([&] { return server->Viewers() == 3; }));
  ASSERT_TRUE(WaitFor([&] { return later.Read() && later.messages.size() == 1; }));

  int sent = 0;
  const auto turn = [&] {
    ++sent;
    for (int i = 0; i < 1000; ++i) world.table().SetCounters(1000 + i, static_cast<int16_t>(sent % 100 + 1), 0);
    RequestRefresh(world.match());
    world.host.PumpNow();
  };
  // Until both have fallen behind, then as much again: they hold no more.
  qint64 held = 0;
  ASSERT_TRUE(WaitFor([&] {
    turn();
    held = server->Unsent();
    return held > 2 * limits.maxBacklogBytes;
  }, 20000)) << "changes sent: " << sent;
  const int behind_at = sent;
  for (int i = 0; i < behind_at; ++i) {
    turn();
    QCoreApplication::processEvents();
    EXPECT_LT(server->Unsent(), 2 * (limits.maxBacklogBytes + 256 * 1024));
  }
  EXPECT_EQ(server->Viewers(), 3);

  // One reads again: the whole state, then the changes after it.
  ASSERT_TRUE(WaitFor([&] {
    later.Read();
    return !later.messages.empty() && later.messages.back().startsWith("{\"type\":\"full\"");
  }, 10000));
  EXPECT_LT(later.messages.size(), static_cast<std::size_t>(sent + 1));  // it missed changes
  // A change that still finds it behind brings the whole state once more:
  // one change for each message it gets, until one comes through.
  std::size_t seen = 0;
  ASSERT_TRUE(WaitFor([&] {
    later.Read();
    if (later.messages.back().startsWith("{\"type\":\"change\"")) return true;
    if (later.messages.size() != seen) {
      seen = later.messages.size();
      turn();
    }
    return false;
  }));
  // The other never does, and goes at its deadline; the good viewer has all.
  EXPECT_TRUE(WaitFor([&] { later.Read(); return server->Viewers() == 2; }, limits.idleMs + 5000));
  EXPECT_TRUE(WaitFor([&] { return good_messages.size() == static_cast<std::size_t>(sent + 1); }, 10000))
      << good_messages.size() << " of " << sent + 1;
  EXPECT_EQ(good.state(), QAbstractSocket::ConnectedState);
  EXPECT_FALSE(never.Read());
}

// A viewer that sends pings and never reads: its pongs wait within the
// backlog bound like any change, and it is dropped as it goes over (long
// before any idle deadline); the page is still served.
TEST_F(ScoreboardServerTest, APingFloodIsHeldWithinTheBoundAndTheFlooderDropped) {
  ServerLimits limits;
  limits.maxBacklogBytes = 64 * 1024;
  limits.idleMs = 600000;
  Serve(limits);
  RawViewer flooder(port);
  ASSERT_TRUE(flooder.ok());
  ASSERT_TRUE(WaitFor([&] { return server->Viewers() == 1; }));
  qint64 most = 0;
  bool open = true;
  ASSERT_TRUE(WaitFor([&] {
    open = open && flooder.Ping(64);
    most = std::max(most, server->Unsent());
    return server->Viewers() == 0;
  }, 20000)) << "held " << server->Unsent();
  EXPECT_LE(most, limits.maxBacklogBytes);
  EXPECT_EQ(server->Unsent(), 0);
  EXPECT_TRUE(WaitFor([&] { return !flooder.Read() || !flooder.Ping(1); }));
  EXPECT_TRUE(ServesPage());
}

// The same over HTTPS, where Qt's WebSocket answers the pings itself.
TEST_F(ScoreboardServerTest, APingFloodOverTlsIsHeldWithinTheBoundAndTheFlooderDropped) {
  QTemporaryDir dir;
  const QString key = dir.filePath("key.pem"), cert = dir.filePath("cert.pem");
  QProcess openssl;
  openssl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  openssl.setStandardOutputFile(QProcess::nullDevice());
  openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert});
  ASSERT_TRUE(openssl.waitForFinished(20000));
  ASSERT_EQ(openssl.exitCode(), 0);
  QFile key_file(key), cert_file(cert);
  ASSERT_TRUE(key_file.open(QIODevice::ReadOnly) && cert_file.open(QIODevice::ReadOnly));
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(QSslCertificate(&cert_file, QSsl::Pem));
  tls.setPrivateKey(QSslKey(&key_file, QSsl::Ec, QSsl::Pem));
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);
  ServerLimits limits;
  limits.maxBacklogBytes = 64 * 1024;
  limits.idleMs = 600000;
  server = std::make_unique<ScoreboardServer>(
      feed, [this](const std::string& line) { told.push_back(line); }, limits);
  server->UseTls(tls);
  ASSERT_TRUE(server->Start("127.0.0.1", 0));
  port = server->Port();

  const int fd = SmallWindowSocket(port);
  ASSERT_GE(fd, 0);
  QSslSocket flooder;
  flooder.setPeerVerifyMode(QSslSocket::VerifyNone);
  flooder.setReadBufferSize(1024);
  ASSERT_TRUE(flooder.setSocketDescriptor(fd));
  flooder.startClientEncryption();
  ASSERT_TRUE(WaitFor([&] { return flooder.isEncrypted(); }));
  flooder.write(Upgrade(port));
  ASSERT_TRUE(WaitFor([&] { return server->Viewers() == 1; }));
  const QByteArray pings = RawViewer::PingFrame().repeated(64);
  qint64 most = 0;
  ASSERT_TRUE(WaitFor([&] {
    if (flooder.bytesToWrite() < 64 * 1024) flooder.write(pings);
    most = std::max(most, server->Unsent());
    return server->Viewers() == 0;
  }, 20000)) << "held " << server->Unsent();
  // One read's pongs at most beyond the bound (with TLS's framing).
  EXPECT_LE(most, limits.maxBacklogBytes + 8 * 1024);
  EXPECT_EQ(server->Unsent(), 0);
  EXPECT_TRUE(WaitFor([&] { return flooder.state() == QAbstractSocket::UnconnectedState; }));
}

// A full house: a thousand viewers, each given the state and the next
// change, one more refused plainly, and all gone again without a trace.
TEST_F(ScoreboardServerTest, AThousandViewersAllGetTheStateAndLeaveNothingBehind) {
  Serve();
  constexpr int kViewers = 1000;
  std::vector<std::unique_ptr<QWebSocket>> viewers;
  std::vector<int> got(kViewers, 0);
  for (int i = 0; i < kViewers; ++i) {
    viewers.push_back(std::make_unique<QWebSocket>());
    QObject::connect(viewers.back().get(), &QWebSocket::textMessageReceived,
                     [&got, i](const QString&) { ++got[i]; });
    viewers.back()->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
  }
  const auto all_have = [&](int messages) {
    return std::all_of(got.begin(), got.end(), [messages](int n) { return n == messages; });
  };
  ASSERT_TRUE(WaitFor([&] { return all_have(1) && server->Viewers() == kViewers; }, 60000))
      << server->Viewers() << " viewers, " << std::count(got.begin(), got.end(), 1) << " with the state";
  EXPECT_EQ(server->Connections(), kViewers);

  world.table().SetName(1000, "Newcomer");
  RequestRefresh(world.match());
  world.host.PumpNow();
  EXPECT_TRUE(WaitFor([&] { return all_have(2); }, 30000))
      << std::count(got.begin(), got.end(), 2) << " have the change";

  QWebSocket refused;
  refused.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
  ASSERT_TRUE(WaitFor([&] { return refused.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_EQ(refused.closeReason(), QStringLiteral("Too many viewers."));
  EXPECT_TRUE(ServesPage());

  for (int i = 0; i < kViewers; ++i) {
    if (i % 2) viewers[i]->close();
    else viewers[i]->abort();
  }
  viewers.clear();
  EXPECT_TRUE(WaitFor([&] { return server->Viewers() == 0 && server->Connections() == 0; }, 30000))
      << server->Viewers() << " viewers, " << server->Connections() << " sockets";
  EXPECT_FALSE(feed.Watching());
}

TEST_F(ScoreboardServerTest, ViewersBeyondTheBoundAreRefusedPlainly) {
  ServerLimits limits;
  limits.maxViewers = 3;
  Serve(limits);
  std::vector<std::unique_ptr<QWebSocket>> viewers;
  for (int i = 0; i < 3; ++i) {
    viewers.push_back(std::make_unique<QWebSocket>());
    viewers.back()->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
  }
  ASSERT_TRUE(WaitFor([&] { return server->Viewers() == 3; }));
  QWebSocket refused;
  refused.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
  ASSERT_TRUE(WaitFor([&] { return refused.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_EQ(refused.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
  EXPECT_EQ(refused.closeReason(), QStringLiteral("Too many viewers."));
  EXPECT_EQ(server->Viewers(), 3);
  EXPECT_TRUE(ServesPage());
  viewers.pop_back();
  ASSERT_TRUE(WaitFor([&] { return server->Viewers() == 2; }));
  EXPECT_TRUE(feed.Watching());
  viewers.clear();
  ASSERT_TRUE(WaitFor([&] { return server->Viewers() == 0; }));
  EXPECT_FALSE(feed.Watching());
}

TEST_F(ScoreboardServerTest, APortInUseIsToldOnceAndNothingIsServed) {
  Serve();
  told.clear();
  ScoreboardServer second(feed, [this](const std::string& line) { told.push_back(line); });
  EXPECT_FALSE(second.Start("127.0.0.1", port));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("port " + std::to_string(port) + " cannot be used"), std::string::npos)
      << told[0];
  EXPECT_NE(told[0].find("set scoreboardPort to a free port"), std::string::npos) << told[0];
  EXPECT_EQ(second.Port(), 0);
  EXPECT_TRUE(ServesPage());
}


// Viewers come and go in every order, by a clean close or a reset, with new
// ones arriving while the last ones' sockets are still being torn down (a
// reload): each must leave nothing behind for the next to trip over. Run
// under the sanitized build, a stale entry is a use after free.
TEST_F(ScoreboardServerTest, ViewersComingAndGoingInAnyOrderLeaveNothingBehind) {
  Serve();
  enum class Leave { Close, Reset };
  struct Case {
    std::string steps;  // a letter joins that viewer, a dash before it makes it leave
    Leave how;
  };
  std::vector<Case> cases = {
      {"a-aa-aa-aa-a", Leave::Close},  // one viewer reloading
      {"a-aa-aa-aa-a", Leave::Reset},
      {"ab-a-bc-cab-b-a", Leave::Close},
      {"ab-ac-b-ca-ab-b", Leave::Reset},
  };
  // Three viewers leaving in each of the six orders, then a newcomer.
  std::array<char, 3> order = {'a', 'b', 'c'};
  do {
    for (const Leave how : {Leave::Close, Leave::Reset})
      cases.push_back({std::string("abc-") + order[0] + "-" + order[1] + "-" + order[2] + "d-d", how});
  } while (std::next_permutation(order.begin(), order.end()));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps + (c.how == Leave::Close ? " closing" : " resetting"));
    std::map<char, std::unique_ptr<QWebSocket>> open;
    int messages = 0;
    for (const char* p = c.steps.c_str(); *p; ++p) {
      if (*p == '-') {
        auto& viewer = open[*++p];
        ASSERT_TRUE(viewer);
        if (c.how == Leave::Close) viewer->close();
        else viewer->abort();
        viewer.reset();  // and gone at once, as a closed browser tab
        continue;
      }
      auto viewer = std::make_unique<QWebSocket>();
      QObject::connect(viewer.get(), &QWebSocket::textMessageReceived, [&](const QString&) { ++messages; });
      viewer->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
      const int before = messages;
      QWebSocket* raw = viewer.get();
      open[*p] = std::move(viewer);
      // The next step comes before the server has seen the last one go.
      ASSERT_TRUE(WaitFor([&] { return raw->state() == QAbstractSocket::ConnectedState && messages > before; }));
    }
    const int left = static_cast<int>(std::count_if(open.begin(), open.end(), [](auto& e) { return e.second != nullptr; }));
    EXPECT_TRUE(WaitFor([&] { return server->Viewers() == left && server->Connections() == left; }))
        << server->Viewers() << " viewers, " << server->Connections() << " sockets, " << left << " open";
    open.clear();
    EXPECT_TRUE(WaitFor([&] { return server->Viewers() == 0 && server->Connections() == 0; }));
    EXPECT_TRUE(ServesPage());
  }
}

// Sockets that hold a place without finishing a request: trickling a byte
// at a time, saying nothing, or stopping half-way. They are closed at the
// request deadline however much trickles in, and while they hold every
// place a real viewer and a real request still get in.
TEST_F(ScoreboardServerTest, TricklingIdleAndHalfRequestsDoNotStarveViewers) {
  ServerLimits limits;
  limits.maxConnections = 8;
  limits.requestMs = 600;
  Serve(limits);
  struct Case {
    const char* name;
    QByteArray first;  // sent at once
    bool trickle;      // then a byte every 50 ms
  };
  const Case cases[] = {
      {"trickling headers", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", true},
      {"silent", "", false},
      {"half a request", "GET /state.json HTTP/1.1\r\nHo", false},
      {"trickling after an answer", Named("GET / HTTP/1.1\r\nHost: x\r\n\r\n") + "GET / HTTP/1.1\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<QTcpSocket>> holders;
    for (int i = 0; i < limits.maxConnections; ++i) {
      holders.push_back(std::make_unique<QTcpSocket>());
      holders.back()->connectToHost("127.0.0.1", port);
    }
    ASSERT_TRUE(WaitFor([&] {
      for (auto& h : holders)
        if (h->state() != QAbstractSocket::ConnectedState) return false;
      return server->Connections() == limits.maxConnections;
    }));
    for (auto& h : holders) h->write(c.first);
    QElapsedTimer clock;
    clock.start();
    qint64 dripped = 0;
    const auto drip = [&] {
      if (!c.trickle || clock.elapsed() - dripped < 50) return;
      dripped = clock.elapsed();
      for (auto& h : holders)
        if (h->state() == QAbstractSocket::ConnectedState) h->write("X");
    };
    // Every place is taken; the newcomers get in all the same.
    QWebSocket viewer;
    int messages = 0;
    QObject::connect(&viewer, &QWebSocket::textMessageReceived, [&](const QString&) { ++messages; });
    viewer.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
    EXPECT_TRUE(WaitFor([&] { drip(); return messages == 1; }));
    EXPECT_TRUE(ServesPage());
    // However much trickled, none outlives the deadline by much.
    EXPECT_TRUE(WaitFor([&] {
      drip();
      for (auto& h : holders) {
        h->readAll();
        if (h->state() != QAbstractSocket::UnconnectedState) return false;
      }
      return true;
    }, limits.requestMs + 2000));
    EXPECT_LT(clock.elapsed(), limits.requestMs + 1500);
    EXPECT_EQ(viewer.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(WaitFor([&] { return server->Connections() == 1; })) << server->Connections();
    viewer.close();
    ASSERT_TRUE(WaitFor([&] { return server->Connections() == 0; }));
  }
}

// The Host and Origin a request must carry, decided in one place.
TEST(RequestGateTest, AdmitsOnlyTheNamesThePageIsServedUnder) {
  const RequestGate gate({QStringLiteral("scores.example.com"), QStringLiteral("tv.example:8443"),
                          QStringLiteral("not a name")});
  const ServedAt loopback{QHostAddress("127.0.0.1"), 8760};
  const ServedAt lan{QHostAddress("192.168.1.20"), 8760};
  const ServedAt v6{QHostAddress("::1"), 8760};
  const ServedAt mapped{QHostAddress("::ffff:127.0.0.1"), 8760};
  using V = RequestGate::Verdict;
  struct Case {
    const char* host;
    const char* origin;
    const ServedAt& at;
    V verdict;
  };
  const Case cases[] = {
      {"127.0.0.1:8760", "", loopback, V::Admit},
      {"localhost:8760", "", loopback, V::Admit},
      {"LocalHost.:8760", "http://localhost:8760", loopback, V::Admit},
      {"127.0.0.1:8760", "http://127.0.0.1:8760", loopback, V::Admit},
      {"127.0.0.1:8760", "http://localhost:8760", loopback, V::Admit},
      {"127.0.0.1:8760", "http://127.0.0.1:8760", mapped, V::Admit},
      {"[::1]:8760", "http://[::1]:8760", v6, V::Admit},
      {"192.168.1.20:8760", "", lan, V::Admit},
      {"scores.example.com", "https://scores.example.com", loopback, V::Admit},
      {"scores.example.com:80", "http://scores.example.com:9000", loopback, V::Admit},
      {"tv.example:8443", "https://tv.example:8443", loopback, V::Admit},
      {"", "", loopback, V::NoHost},
      {"evil.example", "", loopback, V::ForeignHost},
      {"evil.example:8760", "", loopback, V::ForeignHost},  // a rebound name
      {"127.0.0.1", "", loopback, V::ForeignHost},          // port 80
      {"127.0.0.1:8761", "", loopback, V::ForeignHost},
      {"localhost:8760", "", lan, V::ForeignHost},
      {"127.0.0.1:8760", "", lan, V::ForeignHost},
      {"tv.example:443", "", loopback, V::ForeignHost},
      {"not a name", "", loopback, V::ForeignHost},
      {"127.0.0.1:8760 ", "", loopback, V::Admit},
      {"127.0.0.1:87600", "", loopback, V::ForeignHost},
      {"127.0.0.1:+8760", "", loopback, V::ForeignHost},
      {"[::1", "", v6, V::ForeignHost},
      {"127.0.0.1:8760", "http://evil.example", loopback, V::ForeignOrigin},
      {"127.0.0.1:8760", "http://127.0.0.1:8761", loopback, V::ForeignOrigin},
      {"127.0.0.1:8760", "http://127.0.0.1", loopback, V::ForeignOrigin},
      {"127.0.0.1:8760", "null", loopback, V::ForeignOrigin},
      {"127.0.0.1:8760", "file://", loopback, V::ForeignOrigin},
      {"127.0.0.1:8760", "ftp://127.0.0.1:8760", loopback, V::ForeignOrigin},
      {"127.0.0.1:8760", "http://127.0.0.1:8760/page", loopback, V::ForeignOrigin},
      {"127.0.0.1:8760", "http://127.0.0.1:8760.evil.example", loopback, V::ForeignOrigin},
      {"127.0.0.1:8760", "https://tv.example", loopback, V::ForeignOrigin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.origin + " at " + c.at.address.toString().toStdString());
    EXPECT_EQ(gate.Check(c.host, c.origin, c.at), c.verdict);
  }
}

// The gate on the wire: every route refuses a foreign Host, and the live
// feed refuses a foreign Origin, before any upgrade.
TEST_F(ScoreboardServerTest, AForeignHostOrOriginIsRefusedOnEveryRoute) {
  Serve();
  const QByteArray own = "127.0.0.1:" + QByteArray::number(port);
  struct Case {
    QByteArray request;
    const char* status;
  };
  const Case cases[] = {
      {"GET /state.json HTTP/1.1\r\nHost: evil.example\r\n\r\n", "HTTP/1.1 421"},
      {"GET / HTTP/1.1\r\nHost: evil.example:" + QByteArray::number(port) + "\r\n\r\n", "HTTP/1.1 421"},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
      {"GET /state.json HTTP/1.1\r\nHost: " + own + "\r\nOrigin: http://evil.example\r\n\r\n", "HTTP/1.1 403"},
      {Upgrade(port, "Origin: http://evil.example\r\n"), "HTTP/1.1 403"},
      {Upgrade(port, "Origin: null\r\n"), "HTTP/1.1 403"},
      {"GET /live HTTP/1.1\r\nHost: evil.example\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n", "HTTP/1.1 421"},
      // An upgrade asked of a page is no viewer.
      {"GET / HTTP/1.1\r\nHost: " + own + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n", "HTTP/1.1 200"},
      {Upgrade(port, "Origin: http://" + own + "\r\n"), "HTTP/1.1 101"},
      {Upgrade(port), "HTTP/1.1 101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.toStdString());
    const QByteArray answer = Exchange(c.request, 1500);
    EXPECT_TRUE(answer.startsWith(c.status)) << answer.left(300).toStdString();
    if (!answer.startsWith("HTTP/1.1 101")) {
      EXPECT_FALSE(answer.contains(" 101 "));
    }
  }
  // Refused browsers never became viewers.
  QWebSocket foreign;
  QNetworkRequest asked(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
  asked.setRawHeader("Origin", "http://evil.example");
  foreign.open(asked);
  ASSERT_TRUE(WaitFor([&] { return foreign.state() == QAbstractSocket::UnconnectedState; }));
  // The two admitted above have gone; the sender says so in its own time.
  EXPECT_TRUE(WaitFor([&] { return server->Viewers() == 0; }));
  EXPECT_FALSE(feed.Watching());
  EXPECT_TRUE(WaitFor([&] { return server->Connections() == 0; }));
}

}  // namespace
}  // namespace tarnel::web

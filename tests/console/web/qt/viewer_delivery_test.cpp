// Viewers over HTTP and HTTPS reach the same sender: one that falls behind
// is given the whole state once it has room again, whatever the transport;
// what a viewer sends is answered alike; and TLS viewers coming and going in
// any order, the server itself going with them, leave nothing behind (run
// under the sanitized build, a stale entry is a use after free); and the
// sender, asleep between bursts, leaves no change waiting in its mailbox.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSemaphore>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/web/scoreboard_server.h"
#include "console/web/viewer_hub.h"
#include "match/scoreboard.h"
#include "match/scoreboard_feed.h"
#include "rules/editions.h"
#include "tests/support/feed_world.h"
#include "tests/support/qt_wait.h"
#include "tests/support/feed_client.h"

namespace tarnel::web {
namespace {


bool WaitFor(const std::function<bool()>& done, int ms = 5000) { return tarnel::WaitFor(done, ms); }

enum class Transport { Http, Https };
const char* Name(Transport t) { return t == Transport::Http ? "HTTP" : "HTTPS"; }

// A certificate for 127.0.0.1 made for this run; null when openssl fails.
QSslConfiguration MakeTls() {
  static QTemporaryDir dir;
  const QString key_path = dir.filePath("viewer-key.pem");
  const QString cert_path = dir.filePath("viewer-cert.pem");
  const int made = QProcess::execute(
      "openssl", {"req", "-x509", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-newkey", "ec",
                  "-pkeyopt", "ec_paramgen_curve:prime256v1", "-keyout", key_path, "-out", cert_path});
  QFile key(key_path), cert(cert_path);
  if (made != 0 || !key.open(QIODevice::ReadOnly) || !cert.open(QIODevice::ReadOnly)) return {};
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);
  tls.setPrivateKey(QSslKey(&key, QSsl::Ec, QSsl::Pem));
  tls.setLocalCertificate(QSslCertificate(&cert, QSsl::Pem));
  return tls;
}

const QSslConfiguration& TestTls() {
  static const QSslConfiguration tls = MakeTls();
  return tls;
}

// A browser's viewer: every text message it is sent, in order.
class Browser {
 public:
  Browser(Transport transport, quint16 port) {
    if (transport == Transport::Https) {
      QSslConfiguration tls = socket.sslConfiguration();
      tls.setPeerVerifyMode(QSslSocket::VerifyNone);
      socket.setSslConfiguration(tls);
    }
    QObject::connect(&socket, &QWebSocket::textMessageReceived,
                     [this](const QString& m) { messages.push_back(m.toStdString()); });
    const char* scheme = transport == Transport::Https ? "wss" : "ws";
    socket.open(QUrl(QStringLiteral("%1://127.0.0.1:%2/live").arg(scheme).arg(port)));
  }
  bool Connected() const { return socket.state() == QAbstractSocket::ConnectedState; }
  bool Gone() const { return socket.state() == QAbstractSocket::UnconnectedState; }

  QWebSocket socket;
  std::vector<std::string> messages;
};

// A viewer on a socket with a small window, on a thread of its own that
// can be stalled: while it is, nothing is taken in at all (TLS included),
// so what it does not read stays with the server.
class SlowViewer {
 public:
  SlowViewer(Transport transport, quint16 port) {
    thread_.start();
    worker_.moveToThread(&thread_);
    QMetaObject::invokeMethod(&worker_, [this, transport, port] { Open(transport, port); },
                              Qt::BlockingQueuedConnection);
  }
  ~SlowViewer() {
    if (stalled_) Resume();
    QMetaObject::invokeMethod(&worker_, [this] { socket_.reset(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }
  bool ok() const { return opened_; }

  // Takes in nothing until Resume.
  void Stall() {
    stalled_ = true;
    QMetaObject::invokeMethod(&worker_, [this] { gate_.acquire(); });
  }
  void Resume() {
    stalled_ = false;
    gate_.release();
  }
  std::vector<std::string> Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  bool Gone() const { return gone_; }

 private:
  void Open(Transport transport, quint16 port) {
    const int fd = testing::SmallWindowSocket(port);
    if (fd < 0) return;
    const QByteArray upgrade = "GET /live HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                               "Sec-WebSocket-Version: 13\r\n\r\n";
    if (transport == Transport::Https) {
      auto* secure = new QSslSocket;
      secure->setPeerVerifyMode(QSslSocket::VerifyNone);
      socket_.reset(secure);
      QObject::connect(secure, &QSslSocket::encrypted, [this, upgrade] { socket_->write(upgrade); });
      socket_->setSocketDescriptor(fd);
      secure->startClientEncryption();
    } else {
      socket_ = std::make_unique<QTcpSocket>();
      socket_->setSocketDescriptor(fd);
      socket_->write(upgrade);
    }
    QObject::connect(socket_.get(), &QIODevice::readyRead, [this] { Read(); });
    QObject::connect(socket_.get(), &QAbstractSocket::disconnected, [this] { gone_ = true; });
    opened_ = true;
  }

  void Read() {
    in_ += socket_->readAll();
    std::vector<QByteArray> texts;
    testing::TakeFrames(in_, answered_, upgraded_, texts);
    std::lock_guard lock(mutex_);
    for (const QByteArray& text : texts) messages_.push_back(text.toStdString());
  }

  QThread thread_;
  QObject worker_;
  std::unique_ptr<QTcpSocket> socket_;  // the worker's thread's
  QByteArray in_;
  bool answered_ = false;
  bool upgraded_ = false;
  bool opened_ = false;
  std::atomic<bool> gone_{false};
  std::atomic<bool> stalled_{false};
  QSemaphore gate_;
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

std::string Dump(const std::vector<std::string>& ms) {
  std::string out;
  for (const auto& m : ms) out += m.substr(0, 16) + " " + std::to_string(m.size()) + "; ";
  return out;
}

bool IsFull(const std::string& m) { return m.starts_with("{\"type\":\"full\""); }
bool IsChange(const std::string& m) { return m.starts_with("{\"type\":\"change\""); }

class ViewerDeliveryTest : public testing::FeedWorldTest {
 protected:
  void Serve(Transport transport, ServerLimits limits = {}) {
    server.reset();
    server = std::make_unique<ScoreboardServer>(feed, [](const std::string&) {}, limits);
    if (transport == Transport::Https) {
      ASSERT_FALSE(TestTls().isNull()) << "openssl made no certificate";
      server->UseTls(TestTls());
    }
    ASSERT_TRUE(server->Start("127.0.0.1", 0));
    port = server->Port();
  }

  // One turn in which every named player's kills change.
  void Turn() {
    ++turns;
    for (int32_t s : world.table().Touched())
      world.table().SetCounters(s, static_cast<int16_t>(turns % 100 + 1), 0);
    RequestRefresh(world.match());
    world.host.PumpNow();
  }

  bool Settled(int viewers) {
    return WaitFor([&] { return server->Viewers() == viewers && server->Connections() == viewers; });
  }

  std::unique_ptr<ScoreboardServer> server;
  quint16 port = 0;
  int turns = 0;
};

// A viewer that stops reading falls behind and is kept, holding no more than
// the bound; once it reads again it is given the latest whole state and the
// changes after it, over either transport. One that never reads goes at its
// deadline, and a viewer that keeps up misses nothing.
TEST_F(ViewerDeliveryTest, AViewerThatFallsBehindGetsTheWholeStateWhenItHasRoomAgain) {
  // Long names make each change large (some 100 kB).
  for (int i = 0; i < 1000; ++i)
    world.table().SetName(1000 + i, "Player " + std::to_string(i) + std::string(60, 'x'));
  RequestRefresh(world.match());
  world.host.PumpNow();
  for (const Transport transport : {Transport::Http, Transport::Https}) {
    SCOPED_TRACE(Name(transport));
    ServerLimits limits;
    limits.maxBacklogBytes = 256 * 1024;
    limits.idleMs = 1500;
    Serve(transport, limits);
    turns = 0;
    Browser good(transport, port);
    ASSERT_TRUE(WaitFor([&] { return good.messages.size() == 1; }));
    SlowViewer later(transport, port), never(transport, port);
    ASSERT_TRUE(later.ok() && never.ok());
    ASSERT_TRUE(WaitFor([&] {
      return server->Viewers() == 3 && later.Messages().size() == 1 && never.Messages().size() == 1;
    }));
    later.Stall();
    never.Stall();

    // Until both are behind, then as much again: they hold no more, and stay.
    // Each turn's change is given time to go out (under TLS a socket holds
    // it a moment before it encrypts it), and the good viewer to take it.
    const auto turn_and_settle = [&] {
      Turn();
      QElapsedTimer moment;
      moment.start();
      WaitFor([&] { return moment.elapsed() >= 20; });
    };
    ASSERT_TRUE(WaitFor([&] {
      turn_and_settle();
      return server->Unsent() > 2 * limits.maxBacklogBytes;
    }, 30000));
    for (int i = 0, behind = turns; i < behind; ++i) {
      turn_and_settle();
      EXPECT_LT(server->Unsent(), 2 * (limits.maxBacklogBytes + 256 * 1024));
    }
    EXPECT_EQ(server->Viewers(), 3);

    // Room again: what it still held, then the whole state as it stands,
    // then the changes after it (each turn that finds it still behind
    // brings the state again).
    later.Resume();
    ASSERT_TRUE(WaitFor([&] {
      const std::vector<std::string> got = later.Messages();
      return got.size() > 1 && IsFull(got.back());
    }, 10000)) << Dump(later.Messages()) << " unsent " << server->Unsent() << " viewers " << server->Viewers();
    std::size_t seen = 0;
    ASSERT_TRUE(WaitFor([&] {
      const std::vector<std::string> got = later.Messages();
      if (IsChange(got.back())) return true;
      if (got.size() != seen) {
        seen = got.size();
        Turn();
      }
      return false;
    }));
    EXPECT_LT(later.Messages().size(), static_cast<std::size_t>(turns + 1));  // it missed changes

    // The other goes at its deadline; the one that kept up has every change.
    EXPECT_TRUE(WaitFor([&] { return server->Viewers() == 2; }, limits.idleMs + 5000));
    EXPECT_TRUE(WaitFor([&] { return good.messages.size() == static_cast<std::size_t>(turns + 1); }, 10000))
        << good.messages.size() << " of " << turns + 1;
    EXPECT_TRUE(good.Connected());
    never.Resume();
    EXPECT_TRUE(WaitFor([&] { return never.Gone(); }));
  }
}

// What a viewer sends is answered by the same sender over either transport.
TEST_F(ViewerDeliveryTest, WhatAViewerSendsIsAnsweredAlikeOverHttpAndHttps) {
  enum class Sends { Ping, TooLarge, Close };
  for (const Transport transport : {Transport::Http, Transport::Https}) {
    Serve(transport);
    for (const Sends sends : {Sends::Ping, Sends::TooLarge, Sends::Close}) {
      SCOPED_TRACE(std::string(Name(transport)) + " case " + std::to_string(static_cast<int>(sends)));
      Browser viewer(transport, port);
      ASSERT_TRUE(WaitFor([&] { return viewer.messages.size() == 1; }));
      ASSERT_TRUE(IsFull(viewer.messages[0]));
      QByteArray ponged;
      QObject::connect(&viewer.socket, &QWebSocket::pong,
                       [&](quint64, const QByteArray& payload) { ponged = payload; });
      switch (sends) {
        case Sends::Ping:
          viewer.socket.ping("are you there");
          EXPECT_TRUE(WaitFor([&] { return ponged == "are you there"; }));
          EXPECT_TRUE(viewer.Connected());
          break;
        case Sends::TooLarge:
          viewer.socket.sendTextMessage(QString(2000, 'x'));
          EXPECT_TRUE(WaitFor([&] { return viewer.Gone(); }));
          EXPECT_EQ(viewer.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
          EXPECT_EQ(viewer.socket.closeReason(), QStringLiteral("Viewers only listen."));
          break;
        case Sends::Close:
          viewer.socket.close(QWebSocketProtocol::CloseCodeGoingAway);
          EXPECT_TRUE(WaitFor([&] { return viewer.Gone(); }));
          EXPECT_EQ(viewer.socket.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
          break;
      }
    }
    EXPECT_TRUE(Settled(0));
  }
}

// TLS viewers come and go in every order, by a clean close or a reset, some
// before their first message is out (while being handed to the sender), with
// turns in between; and the server goes while some are still there.
TEST_F(ViewerDeliveryTest, TlsViewersComingAndGoingInAnyOrderLeaveNothingBehind) {
  world.Player(1000, "Ann");
  world.Player(1001, "Bob");
  Serve(Transport::Https);
  enum class Leave { Close, Reset };
  struct Case {
    std::string steps;  // a letter joins that viewer, a dash before it makes it leave;
                        // a capital joins and leaves before its first message
    Leave how;
  };
  std::vector<Case> cases;
  std::string order = "abc";
  do {
    for (const Leave how : {Leave::Close, Leave::Reset})
      cases.push_back({std::string("abc-") + order[0] + "D-" + order[1] + "E-" + order[2] + "d-d", how});
  } while (std::next_permutation(order.begin(), order.end()));
  cases.push_back({"a-aAa-aBa-a", Leave::Close});  // one viewer reloading, others leaving early
  cases.push_back({"a-aAa-aBa-a", Leave::Reset});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps + (c.how == Leave::Close ? " closing" : " resetting"));
    std::map<char, std::unique_ptr<Browser>> open;
    const auto leave = [&](std::unique_ptr<Browser>& viewer) {
      if (c.how == Leave::Close) viewer->socket.close();
      else viewer->socket.abort();
      viewer.reset();  // and gone at once, as a closed browser tab
    };
    for (const char* p = c.steps.c_str(); *p; ++p) {
      if (*p == '-') {
        auto& viewer = open[*++p];
        ASSERT_TRUE(viewer);
        leave(viewer);
        continue;
      }
      auto viewer = std::make_unique<Browser>(Transport::Https, port);
      if (std::isupper(static_cast<unsigned char>(*p))) {
        ASSERT_TRUE(WaitFor([&] { return viewer->Connected(); }));
        leave(viewer);
        continue;
      }
      ASSERT_TRUE(WaitFor([&] { return !viewer->messages.empty(); }));
      Turn();
      open[*p] = std::move(viewer);
    }
    const auto left = std::count_if(open.begin(), open.end(), [](auto& e) { return e.second != nullptr; });
    EXPECT_TRUE(Settled(static_cast<int>(left)))
        << server->Viewers() << " viewers, " << server->Connections() << " sockets, " << left << " open";
    // Those still there have every change since they came.
    for (auto& [name, viewer] : open) {
      if (!viewer) continue;
      EXPECT_TRUE(WaitFor([&] { return IsChange(viewer->messages.back()); })) << name;
    }
    open.clear();
    EXPECT_TRUE(Settled(0));
  }

  // The server goes with viewers settled, one just upgraded and one half-way
  // through its handshake.
  std::vector<std::unique_ptr<Browser>> staying;
  for (int i = 0; i < 3; ++i) staying.push_back(std::make_unique<Browser>(Transport::Https, port));
  ASSERT_TRUE(WaitFor([&] { return server->Viewers() == 3; }));
  staying.push_back(std::make_unique<Browser>(Transport::Https, port));
  ASSERT_TRUE(WaitFor([&] { return staying.back()->Connected(); }));
  staying.push_back(std::make_unique<Browser>(Transport::Https, port));
  server.reset();
  EXPECT_FALSE(feed.Watching());
  EXPECT_TRUE(WaitFor([&] {
    return std::all_of(staying.begin(), staying.end(), [](auto& b) { return b->Gone(); });
  }));
}

// The sender sleeps between bursts and is woken only from sleep: a change
// handed over at any moment, as its watch ends too, goes out without another
// behind it to carry it.
TEST(ViewerHubWake, AChangeHandedOverAtAnyMomentGoesOutOnItsOwn) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), size), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size);
  const int ours = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(ours, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  const int theirs = ::accept(listener, nullptr, nullptr);
  ::close(listener);

  QThread sender;
  auto* hub = new ViewerHub(ServerLimits{});
  hub->moveToThread(&sender);
  QObject::connect(&sender, &QThread::finished, hub, &QObject::deleteLater);
  QObject::connect(hub, &ViewerHub::WantFull, hub, [hub] { hub->HandFull("full"); }, Qt::DirectConnection);
  sender.start();
  hub->HandViewer(theirs);

  // Waits up to two seconds for exactly these bytes.
  const auto comes = [ours](const QByteArray& want) {
    QByteArray got;
    QElapsedTimer waited;
    waited.start();
    while (got.size() < want.size() && waited.elapsed() < 2000) {
      pollfd p{ours, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char chunk[256];
      const ssize_t n = ::recv(ours, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      got.append(chunk, n);
    }
    return got == want;
  };
  ASSERT_TRUE(comes(ViewerHub::TextFrame("full")));
  // Gaps from none to three watches, in steps finer than the wake-up.
  const QByteArray change = "c";
  for (int i = 0; i < 200; ++i) {
    const auto gap = std::chrono::microseconds(i * ViewerHub::kWatchMs * 15);
    std::this_thread::sleep_for(gap);
    hub->HandChange(change);
    ASSERT_TRUE(comes(ViewerHub::TextFrame(change))) << "handed over " << gap.count() << " µs after the last";
  }
  sender.quit();
  sender.wait();
  ::close(ours);
}

}  // namespace
}  // namespace tarnel::web

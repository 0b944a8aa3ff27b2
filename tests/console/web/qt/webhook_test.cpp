// The webhook's sender against receivers on loopback that fail, go silent or
// trickle: it keeps no more than its bound, tries again, tells the failure
// once and the recovery once, and never the address's secret parts.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <string>
#include <vector>

#include "console/web/webhook.h"
#include "tests/support/qt_wait.h"

namespace tarnel::web {
namespace {

bool WaitFor(const std::function<bool()>& done, int ms = 10000) { return tarnel::WaitFor(done, ms); }

// Answers each request as told: with a status, or not at all (status 0), or
// with a status and then an endless trickle of body (trickle).
class Receiver {
 public:
  int status = 204;
  bool trickle = false;
  std::vector<std::string> bodies;   // every request's body, answered or not
  std::vector<std::string> answered;  // those answered with a success

  Receiver() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto* held = new QByteArray;
        QObject::connect(socket, &QObject::destroyed, [held] { delete held; });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, held] {
          held->append(socket->readAll());
          for (;;) {
            const qsizetype end = held->indexOf("\r\n\r\n");
            if (end < 0) return;
            const qsizetype at = held->toLower().indexOf("content-length:");
            const int length = held->mid(at + 15, held->indexOf("\r\n", at) - at - 15).trimmed().toInt();
            if (held->size() < end + 4 + length) return;
            const std::string body = held->mid(end + 4, length).toStdString();
            held->remove(0, end + 4 + length);
            Answer(socket, body);
          }
        });
      }
    });
  }
  QUrl Url() const {
    return QUrl(QStringLiteral("http://hook-user:hook-pass@127.0.0.1:%1/SECRETPATH?key=SECRETQUERY")
                    .arg(server_.serverPort()));
  }

 private:
  void Answer(QTcpSocket* socket, const std::string& body) {
    bodies.push_back(body);
    if (status == 0) return;
    if (status < 300) answered.push_back(body);
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " +
                  (trickle ? "100000000" : "0") + "\r\n\r\n");
    if (!trickle) return;
    auto* drip = new QTimer(socket);
    QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write("x"); });
    drip->start(20);
  }

  QTcpServer server_;
};

std::vector<std::string> Told(const std::vector<std::string>& lines, const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.starts_with(start)) found.push_back(line);
  return found;
}

WebhookLimits Quick() {
  WebhookLimits limits;
  limits.held = 5;
  limits.attemptMs = 400;
  limits.firstRetryMs = 30;
  limits.longestRetryMs = 120;
  return limits;
}

TEST(Webhook, KeepsTheNewestWhileFailingAndTellsOnceEachWay) {
  Receiver receiver;
  receiver.status = 500;
  std::vector<std::string> lines;
  WebhookSender sender(receiver.Url(), "application/json",
                       [&](const std::string& line) { lines.push_back(line); }, Quick());
  for (int i = 0; i < 20; ++i) {
    sender.Hand(QByteArray::number(i));
    EXPECT_LE(sender.Held(), 5);
  }
  ASSERT_TRUE(WaitFor([&] { return receiver.bodies.size() >= 4; }));  // tried again and again
  EXPECT_EQ(Told(lines, "Webhook").size(), 1u);
  ASSERT_EQ(Told(lines, "Webhook http://127.0.0.1:" + std::to_string(receiver.Url().port()) +
                            "/… failed: it answered HTTP 500. The match goes on; the newest 5 messages"
                            " are kept and tried again. Further failures are not told.")
                .size(),
            1u);

  receiver.status = 204;
  ASSERT_TRUE(WaitFor([&] { return sender.Held() == 0 && Told(lines, "Webhook").size() == 2; }));
  // What was kept arrives in order, the newest last; what gave way is counted.
  ASSERT_LE(receiver.answered.size(), 5u);
  const std::vector<std::string> last(receiver.answered.end() - 4, receiver.answered.end());
  EXPECT_EQ(last, (std::vector<std::string>{"16", "17", "18", "19"}));
  const int dropped = 20 - static_cast<int>(receiver.answered.size());
  EXPECT_EQ(lines.back(), "Webhook http://127.0.0.1:" + std::to_string(receiver.Url().port()) +
                              "/… answers again; " + std::to_string(dropped) +
                              " messages were given up meanwhile.");
  // Working, it tells nothing more.
  sender.Hand("20");
  ASSERT_TRUE(WaitFor([&] { return receiver.answered.size() > 0 && receiver.answered.back() == "20"; }));
  EXPECT_EQ(Told(lines, "Webhook").size(), 2u);
  for (const std::string& line : lines)
    for (const char* secret : {"hook-user", "hook-pass", "SECRETPATH", "SECRETQUERY"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// A receiver that takes the request and never answers, and one that answers
// with a body that never ends: each attempt ends at its bound, the next is
// tried, and a failure is told once.
TEST(Webhook, SilentOrTricklingReceiversAreGivenUpOnEachAttempt) {
  for (const bool trickle : {false, true}) {
    Receiver receiver;
    receiver.status = trickle ? 500 : 0;
    receiver.trickle = trickle;
    std::vector<std::string> lines;
    WebhookSender sender(receiver.Url(), "application/json",
                         [&](const std::string& line) { lines.push_back(line); }, Quick());
    for (int i = 0; i < 50; ++i) sender.Hand("x");
    EXPECT_LE(sender.Held(), 5);
    ASSERT_TRUE(WaitFor([&] { return receiver.bodies.size() >= 3 && !lines.empty(); })) << trickle;
    ASSERT_EQ(Told(lines, "Webhook").size(), 1u) << trickle;
    EXPECT_NE(lines[0].find(trickle ? "failed: it answered HTTP 500." : "failed: no answer within 1 second."),
              std::string::npos)
        << lines[0];
    EXPECT_LE(sender.Held(), 5);
  }
}

TEST(Webhook, AddressesShownWithoutTheirSecrets) {
  struct Case {
    const char* address;
    const char* shown;  // nullptr: refused
  } const cases[] = {
      {"https://u:p@hooks.example:8443/api/webhooks/123/abc?x=y#f", "https://hooks.example:8443/…"},
      {"http://[::1]:9000/x", "http://[::1]:9000/…"},
      {"https://discord.example/api/webhooks/1/token", "https://discord.example/…"},
      {"ftp://hooks.example/x", nullptr},
      {"hooks.example/x", nullptr},
      {"http:///x", nullptr},
      {"http://exa mple/x", nullptr},
  };
  for (const Case& c : cases) {
    const QUrl url(QString::fromUtf8(c.address), QUrl::StrictMode);
    const auto problem = WebhookProblem(url);
    EXPECT_EQ(!problem, c.shown != nullptr) << c.address;
    if (c.shown) {
      EXPECT_EQ(ShownWebhook(url), c.shown) << c.address;
    }
  }
}

}  // namespace
}  // namespace tarnel::web

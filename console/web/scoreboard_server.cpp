#include "console/web/scoreboard_server.h"

#include <QHttpServerRequest>
#include <QTcpSocket>
#include <QPointer>
#include <QUrlQuery>
#include <QWebSocket>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <memory>

#include "console/web/bounded_listener.h"
#include "console/web/http_front.h"
#include "console/web/operator_console.h"
#include "console/web/viewer_hub.h"
#include "match/scoreboard_feed.h"

namespace tarnel::web {
namespace {

// A thousand viewers and the requests beside them need more descriptors
// than many systems grant a process by default.
void RaiseFileLimit(int sockets) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return;
  const rlim_t want = static_cast<rlim_t>(sockets) + 64;
  if (files.rlim_cur >= want) return;
  files.rlim_cur = std::min(want, files.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace

ScoreboardServer::ScoreboardServer(ScoreboardFeed& feed, Tell tell, ServerLimits limits,
                                   QObject* parent)
    : QObject(parent), feed_(feed), tell_(std::move(tell)), limits_(limits) {
  sweep_.setInterval(std::clamp(std::min(limits_.idleMs, limits_.requestMs) / 2, 50, 1000));
  connect(&sweep_, &QTimer::timeout, this, [this] { SweepOverdue(); });
}

ScoreboardServer::~ScoreboardServer() {
  if (!http_) return;  // never served: the feed was never ours
  feed_.SetSink(nullptr);
  feed_.SetViewers(0);
  // The sender takes its viewers with it, on its own thread; what it still
  // signals here is dropped with this object.
  sender_.quit();
  sender_.wait();
  // TLS viewers before the server: each still holds its socket, a child of
  // the server's listener.
  for (const TlsViewer& v : tls_viewers_) {
    v.socket->disconnect(this);
    v.viewer->disconnect(this);
    v.viewer->abort();
    delete v.viewer;
  }
  tls_viewers_.clear();
  while (http_->hasPendingWebSocketConnections()) http_->nextPendingWebSocketConnection().reset();
  http_.reset();
}

bool ScoreboardServer::Start(const QString& address, quint16 port,
                             const std::vector<std::string>& hosts) {
  if (Listen(address, port, hosts) != Listening::Yes) return false;
  Serve();
  return true;
}

ScoreboardServer::Listening ScoreboardServer::Listen(const QString& address, quint16 port,
                                                     const std::vector<std::string>& hosts) {
  QHostAddress host;
  if (!host.setAddress(address)) {
    tell_("Scoreboard page not served: \"" + address.toStdString() +
          "\" (scoreboardAddress) is not an IP address." + not_served_ending_);
    return Listening::BadAddress;
  }
  std::vector<QString> names;
  for (const std::string& name : hosts) names.push_back(QString::fromStdString(name));
  http_ = std::make_unique<HttpFront>(limits_, RequestGate(std::move(names)));
  listener_ = http_->Listener();
  if (Tls()) listener_->UseTls(tls_);
  if (!listener_->listen(host, port)) {
    std::string line = "Scoreboard page not served: " + address.toStdString() + " port " +
                       std::to_string(port) + " cannot be used (" +
                       listener_->errorString().toStdString() + ").";
    if (port != 0 && listener_->serverError() == QAbstractSocket::AddressInUseError) {
      line += " Another program (or another copy of this one) holds it: set scoreboardPort to a "
              "free port (or 0 for no page) in the settings file and start again.";
    }
    tell_(line + not_served_ending_);
    http_.reset();
    listener_ = nullptr;
    return Listening::Refused;
  }
  address_ = address;
  return Listening::Yes;
}

void ScoreboardServer::Serve() {
  const QHostAddress host(address_);
  http_->bind(listener_);
  SetUpRoutes();
  RaiseFileLimit(limits_.maxConnections);
  hub_ = new ViewerHub(limits_);
  hub_->moveToThread(&sender_);
  connect(&sender_, &QThread::finished, hub_, &QObject::deleteLater);
  connect(hub_, &ViewerHub::WantFull, this, [this] { SendFull(); });
  connect(hub_, &ViewerHub::Left, this, [this] { CountViewers(viewers_ - 1); });
  sender_.setObjectName(QStringLiteral("viewers"));
  // On the sender's thread as it starts: nothing of this thread's involved.
  connect(&sender_, &QThread::started, hub_, &ViewerHub::StartSweeping, Qt::DirectConnection);
  sender_.start();
  connect(http_.get(), &HttpFront::newWebSocketConnection, this, [this] { AcceptViewers(); });
  // The one copy of each change that every viewer is sent.
  feed_.SetSink([this](const std::string& message) {
    hub_->HandChange(QByteArray::fromStdString(message));
    SendToTlsViewers(message);
  });
  sweep_.start();
  const QString shown = host.protocol() == QAbstractSocket::IPv6Protocol
                            ? QStringLiteral("[%1]").arg(address_)
                            : address_;
  const std::string base = std::string(Tls() ? "https://" : "http://") + shown.toStdString() + ":" +
                           std::to_string(Port());
  tell_("Scoreboard page at " + base + "/");
  if (console_) {
    if (Tls() || host.isLoopback())
      tell_("Operator console at " + base + "/operator");
    else
      tell_("Operator console at " + base +
            "/operator for this machine only: without TLS nobody else is served.");
  }
}

quint16 ScoreboardServer::Port() const { return listener_ ? listener_->serverPort() : 0; }

int ScoreboardServer::Connections() const { return listener_ ? listener_->Open() : 0; }

qint64 ScoreboardServer::Unsent() const {
  if (!hub_) return 0;
  if (Tls()) return TlsUnsent();
  // Shared, so the sender may still be finishing with it when this returns.
  auto unsent = std::make_shared<std::promise<qint64>>();
  std::future<qint64> answer = unsent->get_future();
  QMetaObject::invokeMethod(hub_, [hub = hub_, unsent] { unsent->set_value(hub->Unsent()); });
  return answer.get();
}

void ScoreboardServer::SetUpRoutes() {
  RouteTable& routes = http_->Routes();
  const auto file = [](const char* name, const char* type) {
    return [name, type](const Request&) { return PageFile(name, type); };
  };
  routes.AddPage("GET", "/", file("index.html", "text/html; charset=utf-8"));
  routes.AddPage("GET", "/scoreboard.js", file("scoreboard.js", "text/javascript; charset=utf-8"));
  routes.AddPage("GET", "/scoreboard.css", file("scoreboard.css", "text/css; charset=utf-8"));
  routes.AddPage("GET", "/time.js", file("time.js", "text/javascript; charset=utf-8"));
  routes.AddPage("GET", "/theme.css", file("theme.css", "text/css; charset=utf-8"));
  // Browsers ask for it unbidden; nothing to show, and no error in their console.
  routes.AddPage("GET", "/favicon.ico", [](const Request&) { return PlainReply(204, ""); });
  routes.AddPage("GET", "/state.json", [this](const Request&) {
    Reply reply;
    reply.type = "application/json";
    reply.body = feed_.StateJson();
    return reply;
  });
  SetUpLeagueRoutes();
  // A full house is told on the socket itself (AcceptViewers), so the page
  // can show why.
  http_->AddFeed("/live", [] { return true; });
  // The console's own answers, behind the one gate: a request reaching them
  // names this server, and its Origin, when it has one, is this server's.
  if (console_) console_->AddRoutes(routes);
}

// The league's page, and its data when the league's read returns; without
// a league they are not found.
void ScoreboardServer::SetUpLeagueRoutes() {
  RouteTable& routes = http_->Routes();
  const auto league_file = [this](const char* name, const char* type) {
    return [this, name, type](const Request&) {
      if (!league_) return PlainReply(404, "Not found.\n");
      return PageFile(name, type);
    };
  };
  routes.AddPage("GET", "/league", league_file("league.html", "text/html; charset=utf-8"));
  routes.AddPage("GET", "/league.js", league_file("league.js", "text/javascript; charset=utf-8"));
  const auto league_data = [this](const std::string& type) {
    return [this, type](const Request& request, RouteTable::Answer answer, RouteTable::Alive) {
      if (!league_) return answer(PlainReply(404, "Not found.\n"));
      const QUrlQuery query(QString::fromStdString(request.query));
      LeagueAsk ask;
      ask.csv = type.starts_with("text/csv");
      ask.player = query.queryItemValue("player", QUrl::FullyDecoded).left(200).toStdString();
      if (ask.csv && query.hasQueryItem("match")) {
        bool number = false;
        const qlonglong id = query.queryItemValue("match").toLongLong(&number);
        if (!number || id <= 0) return answer(PlainReply(404, "Not found.\n"));
        ask.match = id;
      }
      league_(ask, [answer, type, ask](bool readable, const std::optional<std::string>& text) {
        if (!readable) {
          Reply busy = PlainReply(503, "The league cannot be read now.\n");
          busy.headers.emplace_back("Retry-After", "5");
          return answer(busy);
        }
        if (!text) return answer(PlainReply(404, "Not found.\n"));
        Reply reply;
        reply.type = type;
        reply.body = *text;
        if (ask.csv) {
          const std::string name = ask.match ? "league-match-" + std::to_string(*ask.match) : "league";
          reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + ".csv\"");
        }
        answer(reply);
      });
    };
  };
  routes.Add("GET", "/league.json", league_data("application/json"));
  routes.Add("GET", "/league.csv", league_data("text/csv; charset=utf-8; header=present"));
}

void ScoreboardServer::AcceptViewers() {
  while (http_ && http_->hasPendingWebSocketConnections()) {
    QWebSocket* viewer = http_->nextPendingWebSocketConnection().release();
    if (!viewer) break;
    // Released from the listener's table first: from here on the socket is
    // the sender's alone, and nothing on this thread refers to it.
    QTcpSocket* socket = Viewers() >= limits_.maxViewers
                             ? nullptr
                             : listener_->Release(viewer->peerAddress(), viewer->peerPort());
    if (!socket) {
      viewer->setParent(this);
      viewer->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Too many viewers."));
      QTimer::singleShot(1000, viewer, [viewer] { viewer->abort(); });
      connect(viewer, &QWebSocket::disconnected, viewer, &QObject::deleteLater);
      continue;
    }
    if (Tls()) {
      KeepTlsViewer(viewer, socket);
      continue;
    }
    // The connection goes to the sender as a bare descriptor, its handshake
    // written out: the sender speaks to it on its own thread with nothing
    // of this thread's left attached. This thread's socket closes its copy.
    socket->setParent(viewer);
    socket->flush();
    const qintptr descriptor = socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState
                                   ? ::fcntl(static_cast<int>(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0)
                                   : -1;
    // Closed here without a word to the peer, and without Qt's WebSocket
    // server deleting the socket under its viewer (which does that itself):
    // nothing but the viewer hears of it, and nothing queued reads it after.
    QObject::disconnect(socket, &QAbstractSocket::disconnected, nullptr, nullptr);
    viewer->abort();
    socket->disconnect();
    viewer->deleteLater();
    if (descriptor < 0) continue;
    CountViewers(viewers_ + 1);
    hub_->HandViewer(descriptor);
  }
}

// TLS lives in its socket's object on this thread, so over HTTPS the viewers
// are sent to from here, as one shared text; one too far behind is dropped,
// and so is one whose pongs (Qt's WebSocket answers pings itself) take it
// past the bound.
void ScoreboardServer::KeepTlsViewer(QWebSocket* viewer, QTcpSocket* socket) {
  viewer->setParent(this);
  viewer->setMaxAllowedIncomingFrameSize(1024);
  viewer->setMaxAllowedIncomingMessageSize(1024);
  // Little is read at a time, so one read's pongs overshoot the bound little.
  socket->setReadBufferSize(4 * 1024);
  connect(viewer, &QWebSocket::disconnected, this, [this, viewer] { DropTlsViewer(viewer); });
  // Queued, so it comes after the WebSocket has read (and answered) what came.
  connect(socket, &QIODevice::readyRead, this, [this, viewer, kept = QPointer<QTcpSocket>(socket)] {
    if (kept && web::Unsent(kept.data()) > limits_.maxBacklogBytes) DropTlsViewer(viewer);
  }, Qt::QueuedConnection);
  tls_viewers_.push_back({viewer, socket});
  CountViewers(viewers_ + 1);
  viewer->sendTextMessage(QString::fromStdString(feed_.FullMessage()));
}

void ScoreboardServer::DropTlsViewer(QWebSocket* viewer) {
  const auto it = std::find_if(tls_viewers_.begin(), tls_viewers_.end(),
                               [viewer](const TlsViewer& v) { return v.viewer == viewer; });
  if (it == tls_viewers_.end()) return;
  it->socket->disconnect(this);
  tls_viewers_.erase(it);
  CountViewers(viewers_ - 1);
  viewer->disconnect(this);
  viewer->abort();
  viewer->deleteLater();
}

void ScoreboardServer::SendToTlsViewers(const std::string& message) {
  if (tls_viewers_.empty()) return;
  const QString text = QString::fromStdString(message);
  std::vector<QWebSocket*> behind;
  for (const TlsViewer& v : tls_viewers_) {
    if (web::Unsent(v.socket) > limits_.maxBacklogBytes) behind.push_back(v.viewer);
    else v.viewer->sendTextMessage(text);
  }
  for (QWebSocket* viewer : behind) DropTlsViewer(viewer);
}

qint64 ScoreboardServer::TlsUnsent() const {
  qint64 unsent = 0;
  for (const TlsViewer& v : tls_viewers_) unsent += web::Unsent(v.socket);
  return unsent;
}

void ScoreboardServer::CountViewers(int viewers) {
  viewers_ = viewers;
  listener_->SetViewers(viewers_);
  feed_.SetViewers(viewers_);
}

// Asked by the sender, on this thread between turns: the whole state as of
// the changes handed over so far, behind them in the sender's queue.
void ScoreboardServer::SendFull() {
  hub_->HandFull(QByteArray::fromStdString(feed_.FullMessage()));
}

void ScoreboardServer::SweepOverdue() {
  if (listener_) listener_->CloseOverdue();
}

}  // namespace tarnel::web

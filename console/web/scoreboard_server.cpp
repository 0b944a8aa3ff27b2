#include "console/web/scoreboard_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <algorithm>

#include "console/web/operator_console.h"
#include "match/scoreboard_feed.h"

namespace tarnel::web {

// Hands Qt's server only as many sockets as the limits allow, caps what each
// may buffer, and remembers when each last made progress.
class BoundedListener final : public QTcpServer {
 public:
  BoundedListener(const ServerLimits& limits, const QSslConfiguration& tls, QObject* parent)
      : QTcpServer(parent), limits_(limits), tls_(tls) {
    clock_.start();
  }

  // Qt hands the upgraded socket over inside a QWebSocket; its peer finds ours.
  void MarkViewer(const QHostAddress& peer, quint16 peer_port) {
    for (auto it = sockets_.begin(); it != sockets_.end(); ++it)
      if (it.key()->peerPort() == peer_port && it.key()->peerAddress() == peer) it->viewer = true;
  }

  int Open() const { return static_cast<int>(sockets_.size()); }

  void CloseIdle() {
    const qint64 now = clock_.elapsed();
    std::vector<QTcpSocket*> idle;
    for (auto it = sockets_.cbegin(); it != sockets_.cend(); ++it)
      if (!it->viewer && now - it->lastMs > limits_.idleMs) idle.push_back(it.key());
    for (QTcpSocket* socket : idle) socket->abort();
  }

 protected:
  void incomingConnection(qintptr handle) override {
    QTcpSocket* socket = nullptr;
    if (tls_.isNull()) {
      socket = new QTcpSocket(this);
    } else {
      auto* secure = new QSslSocket(this);
      secure->setSslConfiguration(tls_);
      socket = secure;
    }
    if (!socket->setSocketDescriptor(handle)) {
      delete socket;
      return;
    }
    // A peer that never finishes its handshake stalls and is closed as idle.
    if (auto* secure = qobject_cast<QSslSocket*>(socket)) {
      connect(secure, &QSslSocket::sslErrors, secure, [secure] { secure->abort(); });
      secure->startServerEncryption();
    }
    if (sockets_.size() >= limits_.maxConnections) {
      socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                    "Content-Length: 19\r\nConnection: close\r\n\r\nToo many requests.\n");
      socket->disconnectFromHost();
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      QTimer::singleShot(1000, socket, [socket] { socket->abort(); socket->deleteLater(); });
      return;
    }
    // A request that does not fit stalls and is closed as idle.
    socket->setReadBufferSize(limits_.maxRequestBytes);
    sockets_.insert(socket, Entry{clock_.elapsed(), false});
    const auto touch = [this, socket] {
      auto it = sockets_.find(socket);
      if (it != sockets_.end()) it->lastMs = clock_.elapsed();
    };
    connect(socket, &QTcpSocket::readyRead, this, touch);
    connect(socket, &QTcpSocket::bytesWritten, this, touch);
    connect(socket, &QObject::destroyed, this, [this, socket] { sockets_.remove(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { sockets_.remove(socket); });
    addPendingConnection(socket);
  }

 private:
  struct Entry {
    qint64 lastMs = 0;
    bool viewer = false;
  };
  const ServerLimits& limits_;
  const QSslConfiguration tls_;
  QElapsedTimer clock_;
  QHash<QTcpSocket*, Entry> sockets_;
};

namespace {

using Status = QHttpServerResponder::StatusCode;

const QByteArray kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void AddSafetyHeaders(QHttpServerResponse& response) {
  response.setHeader("Content-Security-Policy", kPolicy);
  response.setHeader("X-Content-Type-Options", "nosniff");
  response.setHeader("Referrer-Policy", "no-referrer");
  response.setHeader("Cache-Control", "no-store");
}

QHttpServerResponse Respond(const QByteArray& type, QByteArray body, Status status = Status::Ok) {
  QHttpServerResponse response(type, std::move(body), status);
  AddSafetyHeaders(response);
  return response;
}

QHttpServerResponse PageFile(const char* name, const QByteArray& type) {
  QFile file(QStringLiteral(":/page/") + QString::fromLatin1(name));
  if (!file.open(QIODevice::ReadOnly)) return Respond("text/plain", "Not found.\n", Status::NotFound);
  return Respond(type, file.readAll());
}

void WritePlain(QHttpServerResponder& responder, Status status, const QByteArray& text,
                bool allow_get = false) {
  if (allow_get) {
    responder.write(text, {{"Content-Type", "text/plain; charset=utf-8"},
                           {"Content-Security-Policy", kPolicy},
                           {"X-Content-Type-Options", "nosniff"},
                           {"Allow", "GET"}},
                    status);
  } else {
    responder.write(text, {{"Content-Type", "text/plain; charset=utf-8"},
                           {"Content-Security-Policy", kPolicy},
                           {"X-Content-Type-Options", "nosniff"}},
                    status);
  }
}

bool AsksForWebSocket(const QHttpServerRequest& request) {
  return request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

}  // namespace

ScoreboardServer::ScoreboardServer(ScoreboardFeed& feed, Tell tell, ServerLimits limits,
                                   QObject* parent)
    : QObject(parent), feed_(feed), tell_(std::move(tell)), limits_(limits) {
  sweep_.setInterval(std::clamp(limits_.idleMs / 2, 50, 1000));
  connect(&sweep_, &QTimer::timeout, this, [this] { SweepIdle(); });
}

ScoreboardServer::~ScoreboardServer() {
  if (!http_) return;  // never served: the feed was never ours
  feed_.SetSink(nullptr);
  feed_.SetViewers(0);
  for (QWebSocket* viewer : viewers_) {
    viewer->disconnect(this);
    viewer->abort();
    delete viewer;
  }
  viewers_.clear();
}

bool ScoreboardServer::Start(const QString& address, quint16 port) {
  QHostAddress host;
  if (!host.setAddress(address)) {
    tell_("Scoreboard page not served: \"" + address.toStdString() +
          "\" (scoreboardAddress) is not an IP address.");
    return false;
  }
  http_ = std::make_unique<QHttpServer>();
  address_ = host;
  listener_ = new BoundedListener(limits_, tls_, http_.get());
  if (!listener_->listen(host, port)) {
    tell_("Scoreboard page not served: " + address.toStdString() + " port " +
          std::to_string(port) + " cannot be used (" + listener_->errorString().toStdString() +
          "). The console works on without it.");
    http_.reset();
    listener_ = nullptr;
    return false;
  }
  http_->bind(listener_);
  SetUpRoutes();
  connect(http_.get(), &QHttpServer::newWebSocketConnection, this, [this] { AcceptViewers(); });
  feed_.SetSink([this](const std::string& message) { Broadcast(message); });
  sweep_.start();
  const QString shown = host.protocol() == QAbstractSocket::IPv6Protocol
                            ? QStringLiteral("[%1]").arg(address)
                            : address;
  const std::string base = std::string(Tls() ? "https://" : "http://") + shown.toStdString() + ":" +
                           std::to_string(Port());
  tell_("Scoreboard page at " + base + "/");
  if (console_) {
    if (Tls() || host.isLoopback())
      tell_("Operator console at " + base + "/operator");
    else
      tell_("Operator console at " + base +
            "/operator from this machine only: without TLS it is not served to others.");
  }
  return true;
}

quint16 ScoreboardServer::Port() const { return listener_ ? listener_->serverPort() : 0; }

int ScoreboardServer::Connections() const { return listener_ ? listener_->Open() : 0; }

void ScoreboardServer::SetUpRoutes() {
  using Method = QHttpServerRequest::Method;
  http_->route("/", Method::Get, [] { return PageFile("index.html", "text/html; charset=utf-8"); });
  http_->route("/scoreboard.js", Method::Get,
               [] { return PageFile("scoreboard.js", "text/javascript; charset=utf-8"); });
  http_->route("/scoreboard.css", Method::Get,
               [] { return PageFile("scoreboard.css", "text/css; charset=utf-8"); });
  // Browsers ask for it unbidden; nothing to show, and no error in their console.
  http_->route("/favicon.ico", Method::Get, [] {
    QHttpServerResponse response(Status::NoContent);
    AddSafetyHeaders(response);
    return response;
  });
  http_->route("/state.json", Method::Get, [this] {
    return Respond("application/json", QByteArray::fromStdString(feed_.StateJson()));
  });
  const auto league = [this](const char* file, const QByteArray& type) {
    return [this, file, type](const QHttpServerRequest& request) {
      if (!league_) return Respond("text/plain; charset=utf-8", "Not found.\n", Status::NotFound);
      if (type != "application/json") return PageFile(file, type);
      const QString name = QUrlQuery(request.url()).queryItemValue("player", QUrl::FullyDecoded);
      return Respond(type, QByteArray::fromStdString(league_(name.left(200).toStdString())));
    };
  };
  http_->route("/league", Method::Get, league("league.html", "text/html; charset=utf-8"));
  http_->route("/league.js", Method::Get, league("league.js", "text/javascript; charset=utf-8"));
  http_->route("/league.json", Method::Get, league("", "application/json"));
  // Qt upgrades the socket after this handler when it writes nothing.
  http_->route("/live", Method::Get,
               [](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                 // Qt 6.4 upgrades whatever is written here, so a full house is
                 // told on the socket itself (AcceptViewers).
                 if (!AsksForWebSocket(request))
                   WritePlain(responder, Status::UpgradeRequired, "A WebSocket only.\n");
               });
  if (console_) {
    for (const char* path : {"/operator", "/operator/", "/operator.js", "/operator.css", "/operator/state",
                             "/operator/login", "/operator/logout", "/operator/act"}) {
      http_->route(QString::fromLatin1(path),
                   [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                     RouteOperator(request, std::move(responder));
                   });
    }
  }
  http_->setMissingHandler([](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
    if (request.method() != Method::Get)
      WritePlain(responder, Status::MethodNotAllowed, "Only GET.\n", true);
    else
      WritePlain(responder, Status::NotFound, "Not found.\n");
  });
}

namespace {

std::string MethodName(QHttpServerRequest::Method method) {
  using Method = QHttpServerRequest::Method;
  switch (method) {
    case Method::Get: return "GET";
    case Method::Head: return "HEAD";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
    case Method::Patch: return "PATCH";
    case Method::Options: return "OPTIONS";
    default: return "OTHER";
  }
}

// Host names this server: its address and port, or localhost on loopback.
bool HostIsOurs(const QByteArray& header, const QHostAddress& address, quint16 port) {
  const QString host = QString::fromLatin1(header.trimmed()).toLower();
  const qsizetype colon = host.lastIndexOf(u':');
  if (colon < 0 || host.endsWith(u']')) return false;
  bool ok = false;
  if (host.mid(colon + 1).toUShort(&ok) != port || !ok) return false;
  QString name = host.left(colon);
  if (name.startsWith(u'[') && name.endsWith(u']')) name = name.mid(1, name.size() - 2);
  if (name == u"localhost") return address.isLoopback();
  const QHostAddress literal(name);
  return !literal.isNull() && literal.isEqual(address, QHostAddress::ConvertV4MappedToIPv4);
}

}  // namespace

void ScoreboardServer::RouteOperator(const QHttpServerRequest& request,
                                     QHttpServerResponder&& responder) {
  if (!HostIsOurs(request.value("host"), address_, Port())) {
    WritePlain(responder, Status::Forbidden, "Refused: the Host header does not name this server.\n");
    return;
  }
  OperatorRequest asked;
  asked.method = MethodName(request.method());
  asked.path = request.url().path().toStdString();
  asked.cookie = request.value("cookie").toStdString();
  asked.csrf = request.value("x-csrf-token").toStdString();
  asked.contentType = request.value("content-type").toStdString();
  asked.origin = request.value("origin").toStdString();
  asked.host = request.value("host").trimmed().toStdString();
  // An origin of this very server: its scheme, and the host the request named.
  asked.originOurs = asked.origin == std::string(Tls() ? "https://" : "http://") + asked.host;
  asked.body = request.body().toStdString();
  const QHostAddress peer = request.remoteAddress();
  asked.client = peer.toString().toStdString();
  asked.fromLoopback = peer.isLoopback();
  asked.tls = Tls();
  auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
  QPointer<QTcpSocket> socket = held->socket();
  console_->Handle(
      asked,
      [held, socket](OperatorReply reply) {
        if (!socket) return;
        QHttpServerResponse response(QByteArray::fromStdString(reply.type),
                                     QByteArray::fromStdString(reply.body),
                                     static_cast<Status>(reply.status));
        AddSafetyHeaders(response);
        for (const auto& [name, value] : reply.headers)
          response.setHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        response.write(std::move(*held));
      },
      [socket] { return !socket.isNull(); });
}

void ScoreboardServer::AcceptViewers() {
  while (http_ && http_->hasPendingWebSocketConnections()) {
    QWebSocket* viewer = http_->nextPendingWebSocketConnection().release();
    if (!viewer) break;
    viewer->setParent(this);
    if (Viewers() >= limits_.maxViewers) {
      viewer->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Too many viewers."));
      QTimer::singleShot(1000, viewer, [viewer] { viewer->abort(); });
      connect(viewer, &QWebSocket::disconnected, viewer, &QObject::deleteLater);
      continue;
    }
    // Viewers only listen: anything they send beyond a control frame is refused.
    viewer->setMaxAllowedIncomingFrameSize(1024);
    viewer->setMaxAllowedIncomingMessageSize(1024);
    listener_->MarkViewer(viewer->peerAddress(), viewer->peerPort());
    connect(viewer, &QWebSocket::disconnected, this, [this, viewer] { DropViewer(viewer); });
    viewers_.push_back(viewer);
    feed_.SetViewers(Viewers());
    viewer->sendTextMessage(QString::fromStdString(feed_.FullMessage()));
  }
}

void ScoreboardServer::DropViewer(QWebSocket* viewer) {
  const auto it = std::find(viewers_.begin(), viewers_.end(), viewer);
  if (it == viewers_.end()) return;
  viewers_.erase(it);
  feed_.SetViewers(Viewers());
  viewer->disconnect(this);
  viewer->abort();
  viewer->deleteLater();
}

void ScoreboardServer::Broadcast(const std::string& message) {
  const QString text = QString::fromStdString(message);
  std::vector<QWebSocket*> behind;
  for (QWebSocket* viewer : viewers_) {
    if (viewer->bytesToWrite() > limits_.maxBacklogBytes) behind.push_back(viewer);
    else viewer->sendTextMessage(text);
  }
  for (QWebSocket* viewer : behind) DropViewer(viewer);
}

void ScoreboardServer::SweepIdle() {
  if (listener_) listener_->CloseIdle();
}

}  // namespace tarnel::web

/*
 * Answers the page's HTTP requests and lets WebSocket upgrades through to their feeds.
 * handleRequest either takes an upgrade or declines, and a declined request arrives in
 * missingHandler, which runs the gate, turns the request into a Request and gives it to the route
 * table with a callback that may answer later. Along the way the listener is told what became of
 * the socket (HandOver, Holding, Answered), and its deadlines depend on those calls being made in
 * that order around the answer.
 */
#include "console/web/http_front.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <memory>

#include "console/web/bounded_listener.h"

namespace tarnel::web {

// Inline scripts and styles do not run under this policy, so the page's code and styling have to
// come from files of its own origin.
const QByteArray kContentPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// A name missing from the resources becomes a 404; on success the status stays at Reply's default.
Reply PageFile(const std::string& name, std::string type) {
  QFile file(QStringLiteral(":/page/") + QString::fromStdString(name));
  if (!file.open(QIODevice::ReadOnly)) return PlainReply(404, "Not found.\n");
  Reply reply;
  reply.type = std::move(type);
  reply.body = file.readAll().toStdString();
  return reply;
}

namespace {

// Connection may list several tokens: "keep-alive, Upgrade" splits into two parts, and the second
// matches "upgrade" once trimmed and compared without case.
bool HasToken(const QByteArray& list, const QByteArray& token) {
  for (const QByteArray& part : list.split(','))
    if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// What Qt's parser takes for a WebSocket upgrade.
bool AsksForWebSocket(const QHttpServerRequest& request) {
  return request.value("upgrade").trimmed().compare("websocket", Qt::CaseInsensitive) == 0 &&
         HasToken(request.value("connection"), "upgrade");
}

// The order matters, since the responder writes to the socket as it is called: status line,
// headers, then the body, after which no header can be added. The length is counted in bytes.
void Send(QHttpServerResponder& responder, const Reply& reply) {
  responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
  responder.writeHeader("Content-Type", QByteArray::fromStdString(reply.type));
  responder.writeHeader("Content-Length", QByteArray::number(qsizetype(reply.body.size())));
  responder.writeHeader("Content-Security-Policy", kContentPolicy);
  responder.writeHeader("X-Content-Type-Options", "nosniff");
  responder.writeHeader("Referrer-Policy", "no-referrer");
  responder.writeHeader("Cache-Control", "no-store");
  for (const auto& [name, value] : reply.headers)
    responder.writeHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  responder.writeBody(QByteArray::fromStdString(reply.body));
}

ServedAt Where(const QTcpSocket* socket) { return {socket->localAddress(), socket->localPort()}; }

// missingHandler calls this only for a verdict other than Admit; a foreign origin falls through to
// the 403 at the end.
Reply Refused(RequestGate::Verdict verdict) {
  switch (verdict) {
    case RequestGate::Verdict::NoHost:
      return PlainReply(400, "A request needs a Host header.\n");
    case RequestGate::Verdict::ForeignHost:
      return PlainReply(421,
                        "This page is not served under that host name. A name that should "
                        "reach it (a reverse proxy's) belongs in the scoreboardHosts setting.\n");
    case RequestGate::Verdict::ForeignOrigin:
    case RequestGate::Verdict::Admit:
      break;
  }
  return PlainReply(403, "Not for pages of another origin.\n");
}

// A method not listed becomes "OTHER" instead of failing, which leaves the refusal to the routes.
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

// What the routes see of a request the gate admitted.
Request Admitted(const QHttpServerRequest& request, const QTcpSocket& socket) {
  Request asked;
  asked.method = MethodName(request.method());
  asked.path = request.url().path().toStdString();
  asked.query = request.url().query().toStdString();
  asked.cookie = request.value("cookie").toStdString();
  asked.csrf = request.value("x-csrf-token").toStdString();
  asked.contentType = request.value("content-type").toStdString();
  // An absent Origin yields an empty string here, and originOurs below is then false: no Origin is
  // not taken as proof of our own page.
  asked.origin = request.value("origin").trimmed().toStdString();
  asked.host = request.value("host").trimmed().toStdString();
  // The gate refuses an Origin of another server.
  asked.originOurs = !asked.origin.empty();
  asked.body = request.body().toStdString();
  const QHostAddress peer = socket.peerAddress();
  // Taken from the connection and not from a header, so behind a reverse proxy this is the proxy's
  // address; fromLoopback follows the same rule.
  asked.client = peer.toString().toStdString();
  asked.fromLoopback = peer.isLoopback();
  asked.tls = qobject_cast<const QSslSocket*>(&socket) != nullptr;
  asked.upgrade = AsksForWebSocket(request);
  return asked;
}

}  // namespace

HttpFront::HttpFront(const ServerLimits& limits, RequestGate gate)
    : listener_(new BoundedListener(limits, this)), gate_(std::move(gate)) {}

void HttpFront::AddFeed(const QString& path, Feed feed) {
  feeds_[path] = std::move(feed);
  // Reached only when the upgrade was not taken.
  routes_.AddPage("GET", path.toStdString(), [](const Request& request) {
    // A gate refusal is answered before the routes are asked, so an upgrade that gets here is one
    // its feed turned down.
    if (request.upgrade) return PlainReply(503, "No room.\n");
    return PlainReply(426, "A WebSocket only.\n");
  });
}

// Qt 6.4 upgrades a WebSocket request when this returns true, and hands any
// request it returns false for to missingHandler; so every answer is written
// there, and true means an upgrade taken.
bool HttpFront::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  if (request.method() != QHttpServerRequest::Method::Get || !AsksForWebSocket(request))
    return false;
  const auto feed = feeds_.constFind(request.url().path());
  if (feed == feeds_.cend()) return false;
  // Nothing is written on a refusal: missingHandler repeats the check and sends the reason.
  if (gate_.Check(request.value("host"), request.value("origin"), Where(socket)) !=
      RequestGate::Verdict::Admit)
    return false;
  // Asked last, so a feed is only consulted for an upgrade the gate has admitted.
  if (!(*feed)()) return false;
  // Must come before returning true: the listener's Release finds only sockets marked as
  // upgrading.
  listener_->HandOver(socket);
  return true;
}

void HttpFront::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  // Requests sent one after another without their answers read would
  // otherwise pile the answers up here without bound.
  if (listener_->Overfull(socket)) return;
  const RequestGate::Verdict verdict =
      gate_.Check(request.value("host"), request.value("origin"), Where(socket));
  if (verdict != RequestGate::Verdict::Admit) {
    QHttpServerResponder responder = makeResponder(request, socket);
    Send(responder, Refused(verdict));
    listener_->Answered(socket);
    return;
  }
  // The answer may come later: held until then, and dropped when the
  // connection is gone meanwhile.
  auto held = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
  // Before Serve, because a route may reply at once; called afterwards, this could mark an already
  // answered socket as held again.
  listener_->Holding(socket);
  QPointer<QTcpSocket> alive(socket);
  QPointer<HttpFront> front(this);
  routes_.Serve(
      Admitted(request, *socket),
      [held, alive, front](Reply reply) {
        // The reply may arrive after the socket or this server has been destroyed; both pointers
        // are null by then and the reply is dropped.
        if (!alive || !front) return;
        Send(*held, reply);
        front->listener_->Answered(alive);
      },
      [alive] { return !alive.isNull(); });
}

}  // namespace tarnel::web

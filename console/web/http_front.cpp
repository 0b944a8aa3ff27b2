#include "console/web/http_front.h"

#include <QHttpServerRequest>
#include <QPointer>
#include <QTcpSocket>
#include <memory>

#include "console/web/bounded_listener.h"

namespace tarnel::web {

using Status = QHttpServerResponder::StatusCode;

const QByteArray kContentPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

Reply PlainReply(Status status, QByteArray text) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(text);
  return reply;
}

namespace {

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

void Send(QHttpServerResponder& responder, const Reply& reply) {
  responder.writeStatusLine(reply.status);
  responder.writeHeader("Content-Type", reply.type);
  responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
  responder.writeHeader("Content-Security-Policy", kContentPolicy);
  responder.writeHeader("X-Content-Type-Options", "nosniff");
  responder.writeHeader("Referrer-Policy", "no-referrer");
  responder.writeHeader("Cache-Control", "no-store");
  for (const auto& [name, value] : reply.headers) responder.writeHeader(name, value);
  responder.writeBody(reply.body);
}

ServedAt Where(const QTcpSocket* socket) { return {socket->localAddress(), socket->localPort()}; }

}  // namespace

HttpFront::HttpFront(const ServerLimits& limits, RequestGate gate)
    : listener_(new BoundedListener(limits, this)), gate_(std::move(gate)) {}

void HttpFront::AddPage(const QString& path, Page page) { routes_[path].page = std::move(page); }

void HttpFront::AddFeed(const QString& path, Feed feed) { routes_[path].feed = std::move(feed); }

void HttpFront::AddHandler(const QString& path, Handler handler) {
  routes_[path].handler = std::move(handler);
}

void HttpFront::AddLaterPage(const QString& path, LaterPage page) {
  routes_[path].laterPage = std::move(page);
}

// Qt 6.4 upgrades a WebSocket request when this returns true, and hands any
// request it returns false for to missingHandler; so every answer is written
// there, and true means an upgrade taken.
bool HttpFront::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  if (request.method() != QHttpServerRequest::Method::Get || !AsksForWebSocket(request))
    return false;
  const auto route = routes_.constFind(request.url().path());
  if (route == routes_.cend() || !route->feed) return false;
  if (gate_.Check(request.value("host"), request.value("origin"), Where(socket)) !=
      RequestGate::Verdict::Admit)
    return false;
  if (!route->feed()) return false;
  listener_->HandOver(socket);
  return true;
}

void HttpFront::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  // Requests sent one after another without their answers read would
  // otherwise pile the answers up here without bound.
  if (listener_->Overfull(socket)) return;
  const RequestGate::Verdict verdict =
      gate_.Check(request.value("host"), request.value("origin"), Where(socket));
  const auto found = routes_.constFind(request.url().path());
  const Route* route = found == routes_.cend() ? nullptr : &*found;
  const bool later_page = route && route->laterPage &&
                          request.method() == QHttpServerRequest::Method::Get;
  if (route && (route->handler || later_page) && verdict == RequestGate::Verdict::Admit) {
    auto held = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    listener_->Holding(socket);
    QPointer<QTcpSocket> alive(socket);
    QPointer<HttpFront> front(this);
    Later answer = [held, alive, front](Reply reply) {
      if (!alive || !front) return;
      Send(*held, reply);
      front->listener_->Answered(alive);
    };
    if (route->handler)
      route->handler(request, *socket, std::move(answer));
    else
      route->laterPage(request, std::move(answer));
    return;
  }
  QHttpServerResponder responder = makeResponder(request, socket);
  Send(responder, Answer(request, verdict, route));
  listener_->Answered(socket);
}

Reply HttpFront::Answer(const QHttpServerRequest& request, RequestGate::Verdict verdict,
                        const Route* route) {
  switch (verdict) {
    case RequestGate::Verdict::Admit:
      break;
    case RequestGate::Verdict::NoHost:
      return PlainReply(Status::BadRequest, "A request needs a Host header.\n");
    case RequestGate::Verdict::ForeignHost:
      return PlainReply(Status::MisdirectedRequest,
                        "This page is not served under that host name. A name that should "
                        "reach it (a reverse proxy's) belongs in the scoreboardHosts setting.\n");
    case RequestGate::Verdict::ForeignOrigin:
      return PlainReply(Status::Forbidden, "Not for pages of another origin.\n");
  }
  if (request.method() != QHttpServerRequest::Method::Get) {
    Reply reply = PlainReply(Status::MethodNotAllowed, "Only GET.\n");
    reply.headers.emplace_back("Allow", "GET");
    return reply;
  }
  if (!route) return PlainReply(Status::NotFound, "Not found.\n");
  if (route->feed) {
    if (AsksForWebSocket(request)) return PlainReply(Status::ServiceUnavailable, "No room.\n");
    return PlainReply(Status::UpgradeRequired, "A WebSocket only.\n");
  }
  if (!route->page) return PlainReply(Status::NotFound, "Not found.\n");
  return route->page(request);
}

}  // namespace tarnel::web

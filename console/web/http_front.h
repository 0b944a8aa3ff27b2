// The HTTP side of the page's server: every request passes the gate first,
// then a table of routes answers it. A page is a route that answers GET; a
// feed is a route that takes WebSocket upgrades. New routes are rows of the
// table; the gate stays the one check for all of them.
#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QHttpServerResponder>
#include <QString>
#include <functional>
#include <utility>
#include <vector>

#include "console/web/request_gate.h"
#include "console/web/server_limits.h"

class QTcpSocket;

namespace tarnel::web {

class BoundedListener;

struct Reply {
  QHttpServerResponder::StatusCode status = QHttpServerResponder::StatusCode::Ok;
  QByteArray type = "text/plain; charset=utf-8";
  QByteArray body;
  std::vector<std::pair<QByteArray, QByteArray>> headers;  // beyond the usual ones
};
Reply PlainReply(QHttpServerResponder::StatusCode status, QByteArray text);

class HttpFront final : public QAbstractHttpServer {
 public:
  using Page = std::function<Reply(const QHttpServerRequest&)>;
  // Whether a feed takes one more upgrade now (the gate has passed it).
  using Feed = std::function<bool()>;

  HttpFront(const ServerLimits& limits, RequestGate gate);

  // The listener this server is bound to; owned by this server.
  BoundedListener* Listener() const { return listener_; }

  void AddPage(const QString& path, Page page);
  void AddFeed(const QString& path, Feed feed);
  // A route for any method whose answer may come later: answer is called at
  // most once, and does nothing when the connection is gone meanwhile. Only
  // requests the gate admits reach it.
  using Later = std::function<void(Reply)>;
  using Handler = std::function<void(const QHttpServerRequest&, const QTcpSocket&, Later)>;
  void AddHandler(const QString& path, Handler handler);
  // A page (GET only) whose answer may come later, as a handler's.
  using LaterPage = std::function<void(const QHttpServerRequest&, Later)>;
  void AddLaterPage(const QString& path, LaterPage page);

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  struct Route {
    Page page;
    Feed feed;
    Handler handler;
    LaterPage laterPage;
  };
  // route: the request's, or null when there is none.
  static Reply Answer(const QHttpServerRequest& request, RequestGate::Verdict verdict,
                      const Route* route);

  BoundedListener* listener_;
  RequestGate gate_;
  QHash<QString, Route> routes_;
};

// The headers every answer carries.
extern const QByteArray kContentPolicy;

}  // namespace tarnel::web

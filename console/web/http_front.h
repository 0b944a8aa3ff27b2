// The HTTP side of the page's server: every request passes the gate first,
// then the one route table answers it (a feed takes its WebSocket upgrades
// before that). New routes are rows of the table; the gate stays the one
// check for all of them.
#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <string>

#include "console/web/request_gate.h"
#include "console/web/route_table.h"
#include "console/web/server_limits.h"

class QTcpSocket;

namespace tarnel::web {

class BoundedListener;

// One of the page's own files (the embedded resources) as an answer, or
// not found.
Reply PageFile(const std::string& name, std::string type);

class HttpFront final : public QAbstractHttpServer {
 public:
  // Whether a feed takes one more upgrade now (the gate has passed it).
  using Feed = std::function<bool()>;

  HttpFront(const ServerLimits& limits, RequestGate gate);

  // The listener this server is bound to; owned by this server.
  BoundedListener* Listener() const { return listener_; }

  RouteTable& Routes() { return routes_; }
  // A path that takes WebSocket upgrades; a GET there that is none is told so.
  void AddFeed(const QString& path, Feed feed);

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  BoundedListener* listener_;
  RequestGate gate_;
  RouteTable routes_;
  QHash<QString, Feed> feeds_;
};

// The headers every answer carries.
extern const QByteArray kContentPolicy;

}  // namespace tarnel::web

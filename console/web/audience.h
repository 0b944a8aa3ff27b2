// The viewers as the console thread knows them. Each upgrade to the live
// feed is taken from the front and handed to the hub, which speaks to every
// viewer on a thread of its own: over HTTP the bare descriptor, over HTTPS
// the socket object itself, since its session lives in it. From then on a
// TLS viewer and a plain one are the same to the hub: one delivery path.
//
// Here stay the count (the cap, the listener's places, whether the feed is
// watched), the hand-over of each turn's change and the whole state the hub
// asks for.
#pragma once

#include <QObject>
#include <QThread>

#include "console/web/server_limits.h"

class QAbstractHttpServer;
class QTcpSocket;
class QWebSocket;

namespace tarnel {

class ScoreboardFeed;

namespace web {

class BoundedListener;
class ViewerHub;

class Audience final : public QObject {
 public:
  // listener: the one the upgrades come through; both outlive this.
  Audience(ScoreboardFeed& feed, BoundedListener& listener, const ServerLimits& limits, bool tls);
  ~Audience() override;

  // Takes the upgrades waiting at front: each becomes a viewer, or is told
  // plainly that the house is full.
  void AcceptFrom(QAbstractHttpServer& front);

  // Viewers handed to the hub and not yet heard to be gone.
  int Count() const { return viewers_; }
  // Bytes held for the viewers that they have not taken yet (asks the hub
  // and waits for its answer).
  qint64 Unsent() const;

 private:
  void HandOverPlain(QWebSocket* viewer, QTcpSocket* socket);
  void HandOverTls(QWebSocket* viewer, QTcpSocket* socket);
  void CountViewers(int viewers);
  void SendFull();

  ScoreboardFeed& feed_;
  BoundedListener& listener_;
  const ServerLimits limits_;
  const bool tls_;
  int viewers_ = 0;
  QThread sender_;
  ViewerHub* hub_ = nullptr;  // lives on sender_, deleted as it ends
};

}  // namespace web
}  // namespace tarnel

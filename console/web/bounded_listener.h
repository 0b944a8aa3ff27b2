// Hands Qt's HTTP server only as many sockets as the limits allow and closes
// the ones that hold a place without using it.
//
// Ownership: every socket is made here, as this listener's child. Qt's HTTP
// server deletes a plain one once it disconnects; one upgraded to a viewer
// is released from this table (Release) and belongs to its QWebSocket from
// then on, which may take it to another thread. Qt drops every signal
// connection of a socket it upgrades, so an entry is not forgotten by a
// signal but by the socket's own destruction (a child object's destructor):
// no entry outlives its socket.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QTcpServer>

#include "console/web/server_limits.h"

class QTcpSocket;

namespace tarnel::web {

// What waits to go out on a socket: under TLS, bytes not yet encrypted and
// encrypted ones not yet sent.
qint64 Unsent(const QTcpSocket* socket);

class BoundedListener final : public QTcpServer {
 public:
  BoundedListener(const ServerLimits& limits, QObject* parent);
  ~BoundedListener() override;

  // Sockets made from now on speak TLS with this configuration.
  void UseTls(const QSslConfiguration& tls) { tls_ = tls; }

  // A whole request came in on socket and its answer is written.
  void Answered(QTcpSocket* socket);
  // socket's request is whole and its answer comes later, within heldMs.
  void Holding(QTcpSocket* socket);
  // socket goes to the WebSocket server: it waits to become a viewer.
  void HandOver(QTcpSocket* socket);
  // The viewer that came from a handed-over socket: forgotten here (no
  // deadlines, nothing left behind that its thread could race with) and
  // returned; nullptr when no such socket waits. Its socket is known by its
  // peer, which is unique among the live sockets of one listener.
  QTcpSocket* Release(const QHostAddress& peer, quint16 peer_port);
  // The viewers released and still connected, held against the bound.
  void SetViewers(int viewers) { viewers_ = viewers; }

  // A request came on socket: true when the socket is closed instead, as it
  // already holds more unsent answers than a viewer's backlog (a client
  // that sends requests and does not read their answers).
  bool Overfull(QTcpSocket* socket);

  // Sockets held open now, viewers included.
  int Open() const;
  // Closes what has overstayed a deadline.
  void CloseOverdue();

 protected:
  void incomingConnection(qintptr handle) override;

 private:
  enum class Stage { Request, Held, Answer, Upgrading, Closing };
  struct Entry {
    Stage stage = Stage::Request;
    qint64 sinceMs = 0;  // when the stage began
    qint64 lastMs = 0;   // last bytes written (Answer)
    QObject* guard = nullptr;
  };
  void Close(QTcpSocket* socket, Entry& entry);
  bool MakeRoom();
  void Written(QTcpSocket* socket);

  const ServerLimits& limits_;
  QSslConfiguration tls_;
  QElapsedTimer clock_;
  QHash<QTcpSocket*, Entry> sockets_;
  int viewers_ = 0;
};

}  // namespace tarnel::web

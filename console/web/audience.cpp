#include "console/web/audience.h"

#include <QAbstractHttpServer>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <fcntl.h>

#include <future>
#include <memory>

#include "console/web/bounded_listener.h"
#include "console/web/viewer_hub.h"
#include "match/scoreboard_feed.h"

namespace tarnel::web {

Audience::Audience(ScoreboardFeed& feed, BoundedListener& listener, const ServerLimits& limits, bool tls)
    : feed_(feed), listener_(listener), limits_(limits), tls_(tls) {
  hub_ = new ViewerHub(limits_);
  hub_->moveToThread(&sender_);
  connect(&sender_, &QThread::finished, hub_, &QObject::deleteLater);
  connect(hub_, &ViewerHub::WantFull, this, [this] { SendFull(); });
  connect(hub_, &ViewerHub::Left, this, [this] { CountViewers(viewers_ - 1); });
  sender_.setObjectName(QStringLiteral("viewers"));
  // On the sender's thread as it starts: nothing of this thread's involved.
  connect(&sender_, &QThread::started, hub_, &ViewerHub::StartSweeping, Qt::DirectConnection);
  sender_.start();
  // The one copy of each change that every viewer is sent.
  feed_.SetSink([this](const std::string& message) { hub_->HandChange(QByteArray::fromStdString(message)); });
}

Audience::~Audience() {
  feed_.SetSink(nullptr);
  feed_.SetViewers(0);
  // The sender takes its viewers with it, on its own thread; what it still
  // signals here is dropped with this object.
  sender_.quit();
  sender_.wait();
}

qint64 Audience::Unsent() const {
  // Shared, so the sender may still be finishing with it when this returns.
  auto unsent = std::make_shared<std::promise<qint64>>();
  std::future<qint64> answer = unsent->get_future();
  QMetaObject::invokeMethod(hub_, [hub = hub_, unsent] { unsent->set_value(hub->Unsent()); });
  return answer.get();
}

void Audience::AcceptFrom(QAbstractHttpServer& front) {
  while (front.hasPendingWebSocketConnections()) {
    QWebSocket* viewer = front.nextPendingWebSocketConnection().release();
    if (!viewer) break;
    // Released from the listener's table first: from here on the socket is
    // the sender's alone, and nothing on this thread refers to it.
    QTcpSocket* socket = viewers_ >= limits_.maxViewers
                             ? nullptr
                             : listener_.Release(viewer->peerAddress(), viewer->peerPort());
    if (!socket) {
      viewer->setParent(this);
      viewer->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Too many viewers."));
      QTimer::singleShot(1000, viewer, [viewer] { viewer->abort(); });
      connect(viewer, &QWebSocket::disconnected, viewer, &QObject::deleteLater);
      continue;
    }
    // Both go together from here, as Qt's WebSocket server would have them.
    viewer->setParent(this);
    socket->setParent(viewer);
    if (tls_) HandOverTls(viewer, socket);
    else HandOverPlain(viewer, socket);
  }
}

// The connection goes to the sender as a bare descriptor, its handshake
// written out: the sender speaks to it on its own thread with nothing of
// this thread's left attached. This thread's socket closes its copy.
void Audience::HandOverPlain(QWebSocket* viewer, QTcpSocket* socket) {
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
  if (descriptor < 0) return;
  CountViewers(viewers_ + 1);
  hub_->HandViewer(descriptor);
}

// Over HTTPS the session is in the socket object, so the object itself goes
// to the sender's thread. It goes on the next pass of this thread's loop, so
// whatever Qt's WebSocket server queued for it before the upgrade is done
// first, here, and nothing of this thread's is left to read it after.
void Audience::HandOverTls(QWebSocket* viewer, QTcpSocket* socket) {
  CountViewers(viewers_ + 1);
  QMetaObject::invokeMethod(
      this,
      [this, viewer = QPointer<QWebSocket>(viewer), socket = QPointer<QTcpSocket>(socket)] {
        if (!viewer) return CountViewers(viewers_ - 1);
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
          viewer->abort();
          viewer->deleteLater();
          return CountViewers(viewers_ - 1);
        }
        // Qt's WebSocket lets go of the socket without a word on the wire:
        // told that its socket closed, it has nothing left to say as it goes,
        // and it takes every connection to the socket with it.
        QObject::disconnect(socket, &QAbstractSocket::disconnected, nullptr, nullptr);
        viewer->disconnect();
        socket->setParent(nullptr);
        emit socket->stateChanged(QAbstractSocket::UnconnectedState);
        delete viewer.data();
        socket->moveToThread(&sender_);
        hub_->HandViewer(socket.data());
      },
      Qt::QueuedConnection);
}

void Audience::CountViewers(int viewers) {
  viewers_ = viewers;
  listener_.SetViewers(viewers_);
  feed_.SetViewers(viewers_);
}

// Asked by the sender, on this thread between turns: the whole state as of
// the changes handed over so far, behind them in the sender's queue.
void Audience::SendFull() { hub_->HandFull(QByteArray::fromStdString(feed_.FullMessage())); }

}  // namespace tarnel::web

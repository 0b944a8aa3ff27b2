// The viewers' end of the live feed. It lives on a thread of its own and
// owns the viewers' connections, over HTTP and HTTPS alike, so what a turn
// costs the console thread does not grow with the audience: the console
// hands over each turn's change once, it is framed once, and every viewer is
// written that same shared copy (over HTTPS each socket encrypts its own).
//
// A viewer whose socket holds more than the backlog bound (under TLS its
// encrypted bytes not yet sent count too) misses changes
// from then on; once its socket has room again it is sent the whole state
// (asked of the console thread once, however many are waiting) and follows
// the changes after it. A viewer whose unsent bytes make no progress for
// idleMs is dropped.
//
// Viewers only listen: of what they send, pings are answered, a close is
// returned, small messages are ignored and anything larger ends the
// connection. A ping whose pong would take a viewer's unsent bytes past the
// backlog bound drops that viewer.
//
// Everything here runs on the hub's thread but the Hand* calls: other
// threads hand their work over through one mailbox (the one thing shared,
// guarded by its mutex), which the hub empties in the order it was filled,
// and hear from it by its signals. A sender that cannot keep up does not let
// the mailbox grow: the changes waiting there are given up for the whole
// state.
//
// Waking the hub's thread costs the one who hands over more than the rest of
// the hand-over, so the hub is woken only from sleep: once woken it stays on
// watch for kWatchMs, taking what comes meanwhile as it ends, and sleeps when
// a watch brought nothing. A lone change goes out at once; one close behind
// another at most kWatchMs later.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <vector>

#include "console/web/server_limits.h"

class QSslSocket;
class QTcpSocket;

namespace tarnel::web {

class ViewerHub final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kWatchMs = 1;

  explicit ViewerHub(const ServerLimits& limits);
  ~ViewerHub() override;

  // From any thread, in order: what Adopt, Change and Full do, on the hub's
  // thread at its next chance.
  void HandViewer(qintptr descriptor);
  // socket: already moved to the hub's thread, with nothing of another
  // thread's attached.
  void HandViewer(QTcpSocket* socket);
  void HandChange(const QByteArray& message);
  void HandFull(const QByteArray& message);

  // A viewer from now on: descriptor is a connected socket whose WebSocket
  // handshake is done; the hub owns it (closes it also when it fails).
  void Adopt(qintptr descriptor);
  // The same for a socket object of the hub's thread (one that speaks TLS
  // keeps its session in it); the hub owns it.
  void Adopt(QTcpSocket* socket);
  // One turn's change, in turn order.
  void Change(const QByteArray& message);
  // The whole state as of the last change handed over before it.
  void Full(const QByteArray& message);
  // Starts dropping stuck viewers; call on the hub's thread.
  void StartSweeping();

  int Count() const { return static_cast<int>(viewers_.size()); }
  // Bytes held unsent for all viewers together.
  qint64 Unsent() const;

  // A text message as sent to a viewer.
  static QByteArray TextFrame(const QByteArray& text);

 signals:
  // Viewers wait for the whole state; answered by one call of Full.
  void WantFull();
  // A viewer is gone (closed, reset or dropped).
  void Left();

 private:
  struct Viewer {
    bool current = false;  // has every change since its last whole state
    bool closing = false;
    qint64 progressMs = 0;
    QByteArray in;         // what it sent, not yet a whole frame
    const QSslSocket* secure = nullptr;  // the same socket, when it speaks TLS
  };
  struct Mail {
    enum Kind { Viewer, Change, Full, Lost } kind;
    QByteArray message{};
    qintptr descriptor = -1;
    QTcpSocket* socket = nullptr;  // a viewer handed over as an object
  };
  static qint64 Unsent(const QTcpSocket* socket, const Viewer& viewer);
  void Post(Mail mail);
  // True when there was mail.
  bool Deliver();
  void EndWatch();
  void LoseChanges();
  // Frames of changes, to every viewer that follows them.
  void Broadcast(const QByteArray& frames);
  void Send(QTcpSocket* socket, Viewer& viewer, const QByteArray& frame);
  void Progress(QTcpSocket* socket);
  void CatchUp(QTcpSocket* socket, Viewer& viewer);
  void AskFull();
  void Read(QTcpSocket* socket);
  void Close(QTcpSocket* socket, Viewer& viewer, quint16 code, const QByteArray& reason);
  void Drop(QTcpSocket* socket);
  void Sweep();

  std::mutex mailLock_;
  std::vector<Mail> mail_;     // guarded by mailLock_
  qint64 mailBytes_ = 0;       // guarded by mailLock_
  std::vector<Mail> taken_;    // the mail being delivered
  // Neither delivering nor on watch: what is posted must wake the hub.
  // Read by the poster every turn: it starts a line of its own, away from
  // the mailbox the hub swaps.
  alignas(64) std::atomic<bool> asleep_{true};

  const ServerLimits limits_;
  QElapsedTimer clock_;
  QTimer sweep_;
  QTimer watch_;
  int wake_ = -1;               // an eventfd: the mailbox has mail
  QSocketNotifier* woken_ = nullptr;
  QHash<QTcpSocket*, Viewer> viewers_;
  QByteArray full_;  // framed, while no change came after it
  bool fullAsked_ = false;
  int behind_ = 0;   // viewers not current
};

}  // namespace tarnel::web

/*
 * Bounds the sockets an HTTP server holds at once and closes the ones that overstay. An accepted
 * connection gets an entry in sockets_ that starts in Request; Answered and Holding move it
 * through Held and Answer, and a fully written answer brings it back to Request for the next one.
 * HandOver parks it in Upgrading until Release takes it out of the table. Closing is final: the
 * entry then waits for its socket's destruction. Deadlines take effect when CloseOverdue is
 * called, with times read from one clock started in the constructor.
 */
#include "console/web/bounded_listener.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <utility>

namespace tarnel::web {
namespace {

// Lives and dies with its socket (as its child) and then runs forget.
class EntryGuard final : public QObject {
 public:
  EntryGuard(QTcpSocket* socket, std::function<void()> forget)
      : QObject(socket), forget_(std::move(forget)) {}
  // Runs while the socket is being destroyed, so forget may use the socket's address as a key but
  // must not call the socket.
  ~EntryGuard() override {
    if (forget_) forget_();
  }
  // For an entry that goes before its socket does: forget must not reach for a table entry, or a
  // table, that is already gone.
  void Detach() { forget_ = nullptr; }

 private:
  std::function<void()> forget_;
};

void Refuse(QTcpSocket* socket) {
  socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                "Content-Length: 19\r\nConnection: close\r\n\r\nToo many requests.\n");
  // Closes once the written answer has drained; the timer below cuts off a peer that has not taken
  // it within a second.
  socket->disconnectFromHost();
  QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  QTimer::singleShot(1000, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
}

}  // namespace

qint64 Unsent(const QTcpSocket* socket) {
  const auto* secure = qobject_cast<const QSslSocket*>(socket);
  return socket->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
}

// limits is kept by reference, so it has to outlive the listener.
BoundedListener::BoundedListener(const ServerLimits& limits, QObject* parent)
    : QTcpServer(parent), limits_(limits) {
  clock_.start();
}

BoundedListener::~BoundedListener() {
  // The sockets still here go with this listener, after its table.
  for (Entry& entry : sockets_) static_cast<EntryGuard*>(entry.guard)->Detach();
  sockets_.clear();
}

void BoundedListener::Answered(QTcpSocket* socket) {
  const auto it = sockets_.find(socket);
  if (it == sockets_.end() || (it->stage != Stage::Request && it->stage != Stage::Held)) return;
  it->stage = Stage::Answer;
  it->sinceMs = it->lastMs = clock_.elapsed();
  // The answer may have gone out in full already; no bytesWritten would follow then, and the entry
  // would stay in Answer.
  Written(socket);
}

void BoundedListener::Holding(QTcpSocket* socket) {
  const auto it = sockets_.find(socket);
  if (it == sockets_.end() || it->stage != Stage::Request) return;
  it->stage = Stage::Held;
  it->sinceMs = clock_.elapsed();
}

void BoundedListener::HandOver(QTcpSocket* socket) {
  const auto it = sockets_.find(socket);
  if (it == sockets_.end() || it->stage == Stage::Closing) return;
  it->stage = Stage::Upgrading;
  it->sinceMs = clock_.elapsed();
}

QTcpSocket* BoundedListener::Release(const QHostAddress& peer, quint16 peer_port) {
  for (auto it = sockets_.begin(); it != sockets_.end(); ++it) {
    QTcpSocket* socket = it.key();
    if (it->stage == Stage::Upgrading && socket->peerPort() == peer_port &&
        socket->peerAddress() == peer) {
      // Detached before it is deleted: its forget would remove the entry and leave the iterator
      // dangling for the erase below.
      auto* guard = static_cast<EntryGuard*>(it->guard);
      guard->Detach();
      delete guard;
      sockets_.erase(it);
      socket->disconnect(this);
      return socket;
    }
  }
  return nullptr;
}

bool BoundedListener::Overfull(QTcpSocket* socket) {
  const auto it = sockets_.find(socket);
  if (it == sockets_.end()) return false;
  if (it->stage == Stage::Closing) return true;
  if (Unsent(socket) <= limits_.maxBacklogBytes) return false;
  Close(socket, *it);
  return true;
}

int BoundedListener::Open() const {
  int open = viewers_;
  // A closing socket gives up its place at once, though its entry stays until it is destroyed: 3
  // viewers and entries in Request, Answer and Closing count as 5.
  for (const Entry& entry : sockets_) open += entry.stage != Stage::Closing;
  return open;
}

void BoundedListener::CloseOverdue() {
  const qint64 now = clock_.elapsed();
  // Collected first and looked up again before closing, because an abort signals at once and its
  // handlers may change the table during the walk.
  std::vector<QTcpSocket*> overdue;
  for (auto it = sockets_.cbegin(); it != sockets_.cend(); ++it) {
    const Entry& e = it.value();
    if (((e.stage == Stage::Request || e.stage == Stage::Upgrading) &&
         now - e.sinceMs > limits_.requestMs) ||
        (e.stage == Stage::Held && now - e.sinceMs > limits_.heldMs) ||
        (e.stage == Stage::Answer && now - e.lastMs > limits_.idleMs))
      overdue.push_back(it.key());
  }
  for (QTcpSocket* socket : overdue) {
    const auto it = sockets_.find(socket);
    if (it != sockets_.end()) Close(socket, *it);
  }
}

void BoundedListener::incomingConnection(qintptr handle) {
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
  // The handshake is part of the request: a peer that stalls in it meets the
  // request's deadline like one that trickles its headers.
  if (auto* secure = qobject_cast<QSslSocket*>(socket)) {
    connect(secure, &QSslSocket::sslErrors, secure, [secure] { secure->abort(); });
    secure->startServerEncryption();
  }
  if (Open() >= limits_.maxConnections && !MakeRoom()) {
    Refuse(socket);
    return;
  }
  // A request that does not fit stalls and is closed at its deadline.
  socket->setReadBufferSize(limits_.maxRequestBytes);
  auto* guard = new EntryGuard(socket, [this, socket] { sockets_.remove(socket); });
  const qint64 now = clock_.elapsed();
  sockets_.insert(socket, Entry{Stage::Request, now, now, guard});
  // Bytes coming in are no progress: only a whole request is (Answered).
  connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { Written(socket); });
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
    const auto it = sockets_.find(socket);
    if (it != sockets_.end()) it->stage = Stage::Closing;
  });
  addPendingConnection(socket);
}

void BoundedListener::Close(QTcpSocket* socket, Entry& entry) {
  // Marked before the abort, which can signal disconnection immediately; entry is not touched
  // afterwards.
  entry.stage = Stage::Closing;
  socket->abort();
}

// Idle and trickling sockets must not starve real viewers: the one that has
// waited longest for its request gives way.
bool BoundedListener::MakeRoom() {
  QTcpSocket* oldest = nullptr;
  qint64 since = 0;
  for (auto it = sockets_.cbegin(); it != sockets_.cend(); ++it) {
    // Kept-alive connections between requests are in Request too, so they can give way; held,
    // answering and upgrading sockets cannot.
    if (it->stage == Stage::Request && (!oldest || it->sinceMs < since)) {
      oldest = it.key();
      since = it->sinceMs;
    }
  }
  if (!oldest) return false;
  Close(oldest, sockets_[oldest]);
  return true;
}

void BoundedListener::Written(QTcpSocket* socket) {
  const auto it = sockets_.find(socket);
  if (it == sockets_.end() || it->stage != Stage::Answer) return;
  // Progress in writing restarts the idle deadline, so a slow reader is kept as long as bytes keep
  // leaving.
  it->lastMs = clock_.elapsed();
  if (socket->bytesToWrite() == 0) {
    it->stage = Stage::Request;
    it->sinceMs = it->lastMs;
  }
}

}  // namespace tarnel::web

#include "console/web/viewer_hub.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QtEndian>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace tarnel::web {
namespace {

// Payload limit for one incoming frame, in bytes; a longer one closes the connection.
constexpr qint64 kLargestIncoming = 1024;

enum Opcode : quint8 { kText = 0x1, kClose = 0x8, kPing = 0x9, kPong = 0xA };

// A server's frames are not masked, so one frame serves every viewer.
void AppendFrame(QByteArray& out, quint8 opcode, const QByteArray& payload) {
  const qsizetype size = payload.size();
  // Reserved only for the first, so a run of frames grows as usual.
  if (out.isEmpty()) out.reserve(size + 10);
  out.append(static_cast<char>(0x80 | opcode));
  if (size < 126) {
    out.append(static_cast<char>(size));
  } else if (size <= 0xFFFF) {
    out.append(static_cast<char>(126));
    out.append(static_cast<char>(size >> 8));
    out.append(static_cast<char>(size & 0xFF));
  } else {
    out.append(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8)
      out.append(static_cast<char>((static_cast<quint64>(size) >> shift) & 0xFF));
  }
  out.append(payload);
}

QByteArray Frame(quint8 opcode, const QByteArray& payload) {
  QByteArray frame;
  AppendFrame(frame, opcode, payload);
  return frame;
}

// A control frame carries at most 125 bytes; the code takes two, so the reason is cut to 123.
QByteArray CloseFrame(quint16 code, const QByteArray& reason) {
  QByteArray payload(2, '\0');
  qToBigEndian(code, payload.data());
  return Frame(kClose, payload + reason.left(123));
}

}  // namespace

QByteArray ViewerHub::TextFrame(const QByteArray& text) { return Frame(kText, text); }

ViewerHub::ViewerHub(const ServerLimits& limits) : limits_(limits), sweep_(this), watch_(this) {
  clock_.start();
  // A bare eventfd wakes the hub: cheaper per turn than a queued call.
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  woken_ = new QSocketNotifier(wake_, QSocketNotifier::Read, this);
  watch_.setSingleShot(true);
  watch_.setTimerType(Qt::PreciseTimer);
  watch_.setInterval(kWatchMs);
  connect(woken_, &QSocketNotifier::activated, this, [this] {
    eventfd_t count = 0;
    ::eventfd_read(wake_, &count);
    Deliver();
    if (!watch_.isActive()) watch_.start();
  });
  connect(&watch_, &QTimer::timeout, this, [this] {
    if (Deliver()) watch_.start();
    else EndWatch();
  });
  sweep_.setInterval(std::clamp(limits_.idleMs / 2, 50, 1000));
  connect(&sweep_, &QTimer::timeout, this, [this] { Sweep(); });
}

ViewerHub::~ViewerHub() {
  delete woken_;
  ::close(wake_);
  // Viewers handed over but never taken in.
  std::lock_guard lock(mailLock_);
  for (const Mail& m : mail_) {
    if (m.kind != Mail::Viewer) continue;
    if (m.socket) delete m.socket;
    else ::close(static_cast<int>(m.descriptor));
  }
  for (auto it = viewers_.cbegin(); it != viewers_.cend(); ++it) {
    it.key()->disconnect(this);
    it.key()->abort();
    delete it.key();
  }
}

void ViewerHub::StartSweeping() { sweep_.start(); }

void ViewerHub::HandViewer(qintptr descriptor) { Post({.kind = Mail::Viewer, .descriptor = descriptor}); }
void ViewerHub::HandViewer(QTcpSocket* socket) { Post({.kind = Mail::Viewer, .socket = socket}); }
void ViewerHub::HandChange(const QByteArray& message) { Post({.kind = Mail::Change, .message = message}); }
void ViewerHub::HandFull(const QByteArray& message) { Post({.kind = Mail::Full, .message = message}); }

void ViewerHub::Post(Mail mail) {
  // A mailbox filling fast is not left to the end of the watch.
  const qint64 hurry = limits_.maxBacklogBytes / 4;
  bool filling = false;
  {
    std::lock_guard lock(mailLock_);
    if (mail.kind == Mail::Change && mailBytes_ > limits_.maxBacklogBytes) {
      // Behind on every viewer at once: what waits is replaced by the
      // whole state, asked for when the hub gets here.
      std::erase_if(mail_, [](const Mail& m) { return m.kind == Mail::Change; });
      if (mail_.empty() || mail_.back().kind != Mail::Lost) mail_.push_back({.kind = Mail::Lost});
      mailBytes_ = 0;
      filling = true;
    } else {
      filling = mailBytes_ <= hurry && mailBytes_ + mail.message.size() > hurry;
      mailBytes_ += mail.message.size();
      mail_.push_back(std::move(mail));
    }
  }
  // The mailbox's lock orders this read after a watch that ended empty.
  if ((asleep_.load() && asleep_.exchange(false)) || filling) ::eventfd_write(wake_, 1);
}

// The watch ends with nothing come: asleep from here, unless mail came in
// between, which is then taken as if it had woken the hub.
void ViewerHub::EndWatch() {
  asleep_.store(true);
  {
    std::lock_guard lock(mailLock_);
    if (mail_.empty()) return;
  }
  // Lost to a poster already: its wake-up is on its way.
  if (!asleep_.exchange(false)) return;
  Deliver();
  watch_.start();
}

bool ViewerHub::Deliver() {
  {
    std::lock_guard lock(mailLock_);
    taken_.swap(mail_);
    mailBytes_ = 0;
  }
  if (taken_.empty()) return false;
  // Changes in a row go to each viewer as one write, up to a bound that
  // keeps what a viewer may be handed past its backlog small.
  QByteArray run;
  const auto send_run = [&] {
    if (run.isEmpty()) return;
    Broadcast(run);
    run.clear();
  };
  for (const Mail& m : taken_) {
    if (m.kind == Mail::Change) {
      full_.clear();
      AppendFrame(run, kText, m.message);
      if (run.size() >= limits_.maxBacklogBytes / 4) send_run();
      continue;
    }
    send_run();
    switch (m.kind) {
      case Mail::Viewer:
        if (m.socket) Adopt(m.socket);
        else Adopt(m.descriptor);
        break;
      case Mail::Change: break;  // in the run above
      case Mail::Full: Full(m.message); break;
      case Mail::Lost: LoseChanges(); break;
    }
  }
  send_run();
  // Emptied, its room goes back to the mailbox at the next swap.
  taken_.clear();
  return true;
}

void ViewerHub::LoseChanges() {
  full_.clear();
  for (auto it = viewers_.begin(); it != viewers_.end(); ++it) {
    if (!it->current) continue;
    it->current = false;
    ++behind_;
  }
  // Works from a copy of the keys and looks each one up again, so a viewer removed meanwhile is
  // skipped.
  std::vector<QTcpSocket*> all;
  for (auto it = viewers_.cbegin(); it != viewers_.cend(); ++it) all.push_back(it.key());
  for (QTcpSocket* socket : all) {
    const auto it = viewers_.find(socket);
    if (it != viewers_.end()) CatchUp(socket, *it);
  }
}

qint64 ViewerHub::Unsent(const QTcpSocket* socket, const Viewer& viewer) {
  return socket->bytesToWrite() + (viewer.secure ? viewer.secure->encryptedBytesToWrite() : 0);
}

qint64 ViewerHub::Unsent() const {
  qint64 unsent = 0;
  for (auto it = viewers_.cbegin(); it != viewers_.cend(); ++it) unsent += Unsent(it.key(), *it);
  return unsent;
}

void ViewerHub::Adopt(qintptr descriptor) {
  auto* socket = new QTcpSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    ::close(static_cast<int>(descriptor));
    delete socket;
    emit Left();
    return;
  }
  Adopt(socket);
}

void ViewerHub::Adopt(QTcpSocket* socket) {
  socket->setParent(this);
  if (socket->state() != QAbstractSocket::ConnectedState) {
    delete socket;
    emit Left();
    return;
  }
  socket->setReadBufferSize(4 * kLargestIncoming);
  Viewer& viewer = viewers_[socket];
  viewer.progressMs = clock_.elapsed();
  ++behind_;
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Drop(socket); });
  connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { Progress(socket); });
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
  if (const auto* secure = qobject_cast<const QSslSocket*>(socket)) {
    viewer.secure = secure;
    // What the peer takes is sent out of the session's own buffer.
    connect(secure, &QSslSocket::encryptedBytesWritten, this, [this, socket] { Progress(socket); });
  }
  CatchUp(socket, viewer);
  // Whatever it sent on its way here.
  if (socket->bytesAvailable() > 0) Read(socket);
}

void ViewerHub::Change(const QByteArray& message) {
  full_.clear();
  Broadcast(Frame(kText, message));
}

void ViewerHub::Broadcast(const QByteArray& frames) {
  if (behind_ == Count()) return;
  for (auto it = viewers_.begin(); it != viewers_.end(); ++it) {
    if (!it->current) continue;
    if (Unsent(it.key(), *it) > limits_.maxBacklogBytes) {
      // Falls behind: changes it would not read in time are not kept for it.
      it->current = false;
      ++behind_;
      continue;
    }
    Send(it.key(), *it, frames);
  }
}

void ViewerHub::Full(const QByteArray& message) {
  // Reset before catching up, so a later need can ask again.
  fullAsked_ = false;
  full_ = Frame(kText, message);
  std::vector<QTcpSocket*> waiting;
  for (auto it = viewers_.cbegin(); it != viewers_.cend(); ++it)
    if (!it->current) waiting.push_back(it.key());
  for (QTcpSocket* socket : waiting) {
    const auto it = viewers_.find(socket);
    if (it != viewers_.end()) CatchUp(socket, *it);
  }
}

void ViewerHub::Send(QTcpSocket* socket, Viewer& viewer, const QByteArray& frame) {
  if (viewer.closing) return;
  // An idle socket's clock starts with the first bytes it is given.
  if (Unsent(socket, viewer) == 0) viewer.progressMs = clock_.elapsed();
  socket->write(frame);
}

void ViewerHub::Progress(QTcpSocket* socket) {
  const auto it = viewers_.find(socket);
  if (it == viewers_.end()) return;
  it->progressMs = clock_.elapsed();
  // Bytes have gone out, so a viewer that was behind may have room again.
  if (!it->current) CatchUp(socket, *it);
}

void ViewerHub::CatchUp(QTcpSocket* socket, Viewer& viewer) {
  if (viewer.closing || Unsent(socket, viewer) > limits_.maxBacklogBytes) return;
  if (full_.isEmpty()) {
    AskFull();
    return;
  }
  viewer.current = true;
  --behind_;
  Send(socket, viewer, full_);
}

void ViewerHub::AskFull() {
  if (fullAsked_) return;
  fullAsked_ = true;
  emit WantFull();
}

void ViewerHub::Read(QTcpSocket* socket) {
  const auto it = viewers_.find(socket);
  if (it == viewers_.end()) return;
  Viewer& viewer = *it;
  viewer.in += socket->readAll();
  while (!viewer.closing && viewer.in.size() >= 2) {
    const auto* bytes = reinterpret_cast<const quint8*>(viewer.in.constData());
    const quint8 opcode = bytes[0] & 0x0F;
    const bool masked = bytes[1] & 0x80;
    quint64 length = bytes[1] & 0x7F;
    qsizetype at = 2;
    if ((bytes[0] & 0x70) || !masked || (opcode >= 8 && (length > 125 || !(bytes[0] & 0x80))) ||
        (opcode > kText + 1 && opcode < kClose) || opcode > kPong) {
      Close(socket, viewer, 1002, "Not a viewer's frame.");
      return;
    }
    if (length >= 126) {
      const int extra = length == 126 ? 2 : 8;
      if (viewer.in.size() < at + extra) return;
      length = 0;
      for (int i = 0; i < extra; ++i) length = length << 8 | bytes[at + i];
      at += extra;
    }
    if (length > static_cast<quint64>(kLargestIncoming)) {
      Close(socket, viewer, 1009, "Viewers only listen.");
      return;
    }
    if (viewer.in.size() < at + 4 + static_cast<qsizetype>(length)) return;
    QByteArray payload = viewer.in.mid(at + 4, static_cast<qsizetype>(length));
    for (qsizetype i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ bytes[at + i % 4]);
    viewer.in.remove(0, at + 4 + static_cast<qsizetype>(length));
    if (opcode == kPing) {
      // Pongs are held within the backlog bound like everything else: one
      // that asks for more than it takes goes.
      const QByteArray pong = Frame(kPong, payload);
      if (Unsent(socket, viewer) + pong.size() > limits_.maxBacklogBytes) {
        Drop(socket);
        return;
      }
      Send(socket, viewer, pong);
    } else if (opcode == kClose) {
      const quint16 code = payload.size() >= 2 ? qFromBigEndian<quint16>(payload.constData()) : 1000;
      Close(socket, viewer, code, {});
      return;
    }
  }
}

// The close frame is sent before closing is set, since Send writes nothing afterwards.
// disconnectFromHost comes last because it can reach Drop at once and end viewer's life; callers
// return straight after.
void ViewerHub::Close(QTcpSocket* socket, Viewer& viewer, quint16 code, const QByteArray& reason) {
  Send(socket, viewer, CloseFrame(code, reason));
  viewer.closing = true;
  viewer.in.clear();
  // Once the close is out; the sweep ends a peer that takes nothing.
  socket->disconnectFromHost();
}

void ViewerHub::Drop(QTcpSocket* socket) {
  const auto it = viewers_.find(socket);
  // A second call for the same socket finds nothing, so Left is emitted once per viewer.
  if (it == viewers_.end()) return;
  if (!it->current) --behind_;
  viewers_.erase(it);
  // Disconnected before abort so that Drop is not entered again; deleted later because this may
  // run inside one of the socket's own signals.
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
  emit Left();
}

void ViewerHub::Sweep() {
  const qint64 now = clock_.elapsed();
  std::vector<QTcpSocket*> stuck;
  for (auto it = viewers_.cbegin(); it != viewers_.cend(); ++it)
    if (Unsent(it.key(), *it) > 0 && now - it->progressMs > limits_.idleMs)
      stuck.push_back(it.key());
  for (QTcpSocket* socket : stuck) Drop(socket);
}

}  // namespace tarnel::web

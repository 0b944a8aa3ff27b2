/*
 * Runs a scripted TCP peer on a thread of its own while a test steers it from another. Script
 * settings and the record of heard lines are touched directly under mutex_, while work on the
 * socket or its timers is queued to the server's thread with Run. Incoming bytes go from Read,
 * which cuts them into lines, to Handle, which records each line and picks the replies, and on to
 * Write. Pings, trickled bytes and paced bursts come from timers on that thread and leave through
 * the same Write. A changed setting can therefore take effect ahead of sends still queued.
 */
#include "tools/fake_universe/fake_universe.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "host/world/event_list.h"

namespace tarnel::testing {

using Json = nlohmann::json;

namespace {
// Echoes the request's id so that the bot can match the reply; a request without one gets a null
// id.
Json Reply(const Json& request, int rc) {
  return {{"type", "reply"}, {"id", request.value("id", Json())}, {"rc", rc}};
}
// A position report, which a numbering server stamps.
bool Numbered(const std::string& event) {
  // A name that gives no event kind counts as unnumbered, so its members go out as they are.
  const std::optional<WorldEvent> kind = WorldEventFromName(event);
  return kind && KindInfo(*kind).numbered;
}
}  // namespace

// Holds the thread, the socket and the script. Members below `private` are used on the server's
// thread once the constructor has set it up, so they need no lock; the shared ones above are
// atomic, guarded by mutex_, or fixed after construction.
class FakeUniverse::Server {
 public:
  explicit Server(uint16_t port) {
    thread_.start();
    context_ = new QObject;
    // The move comes before the first Run, so that the listener and timers are created on the
    // thread that will serve them. Qt sockets and timers work only on their own thread.
    context_->moveToThread(&thread_);
    Run([this, port] {
      listener_ = new QTcpServer(context_);
      listener_->listen(QHostAddress::LocalHost, port);
      // Reads back the port actually bound, since asking for port 0 lets the system choose one.
      // The constructor waits for this step, so Port() is valid as soon as the object exists.
      port_ = listener_->serverPort();
      QObject::connect(listener_, &QTcpServer::newConnection, context_, [this] { Accept(); });
      quiet_.start();
      ping_ = new QTimer(context_);
      ping_->setInterval(100);
      QObject::connect(ping_, &QTimer::timeout, context_, [this] { Ping(); });
      ping_->start();
      stream_ = new QTimer(context_);
      QObject::connect(stream_, &QTimer::timeout, context_, [this] { StreamTick(); });
      trickle_ = new QTimer(context_);
      QObject::connect(trickle_, &QTimer::timeout, context_, [this] { TrickleTick(); });
    }, true);
  }

  ~Server() {
    // Waits its turn behind calls already queued, so their raw Server pointers are still good when
    // they run.
    Run([this] {
      // Everything the thread made goes with it, on it.
      for (QObject* child : context_->children()) delete child;
      client_ = nullptr;
    }, true);
    // quit only asks the event loop to end. wait must return before context_ is deleted, or the
    // thread could still be using it.
    thread_.quit();
    thread_.wait();
    delete context_;
  }

  // Runs f on the server's thread, in the order asked.
  void Run(std::function<void()> f, bool wait = false) {
    // Queued calls run one after another in posting order, which keeps sends in the order asked. A
    // blocking call made from the server's own thread would wait for itself forever.
    QMetaObject::invokeMethod(context_, std::move(f),
                              wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
  }

  void Write(const std::string& bytes) {
    // Bytes written while no bot is connected are dropped, not kept for the next one.
    if (client_ == nullptr || client_->state() != QAbstractSocket::ConnectedState) return;
    client_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    // Any write counts as a sign of life, so steady traffic holds back the pings.
    quiet_.restart();
  }

  void Close() {
    // disconnectFromHost lets bytes already written go out before the connection closes, unlike
    // the abort in Accept.
    if (client_ != nullptr) client_->disconnectFromHost();
  }

  void StartTrickle(std::string bytes, int every_ms) {
    // Replaces whatever an earlier trickle had left to send.
    trickle_bytes_ = std::move(bytes);
    trickle_->start(every_ms);
  }

  // A position report gets its session's count as it goes out.
  void WriteEvent(const std::string& name, Json members) {
    {
      // The lock covers only the count; it is released before the socket is written. A report
      // without `avatarSession` is looked up as session 0, and a session with no teleports yet
      // gets 0.
      std::lock_guard lock(mutex_);
      if (numbering_ && Numbered(name) && !members.contains("teleports")) {
        const auto it = teleports_.find(members.value("avatarSession", 0));
        members["teleports"] = it == teleports_.end() ? 0 : it->second;
      }
    }
    Write(EventLine(name, std::move(members)) + "\n");
  }

  void StartStream(std::vector<std::string> lines, int per_tick, int tick_ms, int64_t total) {
    // A new stream replaces a running one and starts again at its first line, but streamed_ goes
    // on counting from where it was.
    stream_lines_ = std::move(lines);
    per_tick_ = per_tick;
    stream_left_ = total;
    next_line_ = 0;
    stream_->start(tick_ms);
  }

  // Written once while the constructor's caller is blocked, then only read, so it needs no lock.
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> open_{false};
  std::atomic<int64_t> streamed_{0};

  mutable std::mutex mutex_;  // guards what follows
  std::vector<Json> heard_;
  std::map<std::string, int> answers_;
  std::set<std::string> silent_;
  std::set<std::string> close_on_;
  std::map<std::string, Responder> responders_;
  std::map<int32_t, int> teleports_;  // answered on this connection, per session
  bool numbering_ = true;
  int32_t session_ = 1;
  std::string hello_ = R"({"type":"hello","protocol":"tarnel-universe","version":1,"server":"fake universe"})";
  bool pinging_ = true;

 private:
  void Accept() {
    // One signal may stand for several waiting connections, so take them until none is left; the
    // last one stays as the client.
    while (QTcpSocket* s = listener_->nextPendingConnection()) {
      if (client_ != nullptr) {
        // abort can report the disconnection at once, while client_ is still the old socket, and
        // that clears open_. Setting open_ to true further down must therefore come after it.
        client_->abort();
        client_->deleteLater();
      }
      client_ = s;
      // As a real server answers: each reply at once, not held for the last ACK.
      client_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      // Half a line left by the old connection must not be joined to the new one's first line.
      pending_.clear();
      {
        std::lock_guard lock(mutex_);
        teleports_.clear();
      }
      ++connections_;
      open_ = true;
      QObject::connect(s, &QTcpSocket::readyRead, context_, [this, s] {
        // A replaced socket may still signal before it is deleted; the comparison keeps it from
        // acting for the new client.
        if (s == client_) Read();
      });
      QObject::connect(s, &QTcpSocket::disconnected, context_, [this, s] {
        if (s == client_) open_ = false;
      });
    }
  }

  void Read() {
    // TCP keeps no line boundaries. If "ab\ncd" arrives, "ab" is handled now and "cd" waits in
    // pending_ until its newline comes.
    pending_ += client_->readAll().toStdString();
    std::size_t nl;
    while (client_ != nullptr && (nl = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      Handle(line);
    }
  }

  void Handle(const std::string& line) {
    // With exceptions turned off, a bad line gives a discarded value, which is replaced by the raw
    // text so that it is still recorded.
    Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded()) j = line;
    // Replies are gathered under the lock and written after it is released, in a single Write.
    std::vector<std::string> replies;
    bool close = false;
    {
      std::lock_guard lock(mutex_);
      heard_.push_back(j);
      // Text that is not a JSON object is recorded but gets no answer, and neither does an object
      // that is not a hello or a request.
      if (!j.is_object()) return;
      const std::string type = j.value("type", "");
      if (type == "hello") {
        if (!hello_.empty()) replies.push_back(hello_);
      } else if (type == "request") {
        const std::string op = j.value("op", "");
        // The first match wins: closing, then silence, then a responder, then the plain code from
        // answers_. An op that closes or stays silent adds nothing to the teleport count.
        if (close_on_.count(op)) {
          close = true;
        } else if (!silent_.count(op)) {
          // Answered, whatever the answer: the next report counts it.
          if (op == "teleport" && j.contains("session") && j["session"].is_number_integer())
            ++teleports_[j["session"].get<int32_t>()];
          if (const auto r = responders_.find(op); r != responders_.end()) {
            replies = r->second(j);
          } else {
            const auto it = answers_.find(op);
            const int rc = it == answers_.end() ? 0 : it->second;
            Json reply = Reply(j, rc);
            // Only a successful enter carries a session; with Answer("enter", 5) the reply has rc
            // 5 and no session.
            if (op == "enter" && rc == 0) reply["session"] = session_;
            replies.push_back(reply.dump());
          }
        }
      }
    }
    if (close) return Close();
    std::string bytes;
    for (const std::string& line : replies) bytes += line + "\n";
    if (!bytes.empty()) Write(bytes);
  }

  void Ping() {
    bool pinging;
    {
      std::lock_guard lock(mutex_);
      pinging = pinging_;
    }
    // More often than a real server must, so the tests' short silence
    // limits hold too.
    if (pinging && quiet_.elapsed() >= 200) Write("{\"type\":\"ping\"}\n");
  }

  void TrickleTick() {
    // The timer stops one tick after the last byte: "abc" takes three ticks to send and a fourth
    // to stop.
    if (trickle_bytes_.empty()) return trickle_->stop();
    Write(trickle_bytes_.substr(0, 1));
    trickle_bytes_.erase(0, 1);
  }

  void StreamTick() {
    std::string batch;
    // The last batch may be short: 5 lines at 2 per tick go out as 2, 2 and 1, and that third tick
    // also stops the timer.
    for (int i = 0; i < per_tick_ && stream_left_ > 0; ++i, --stream_left_) {
      batch += stream_lines_[next_line_];
      next_line_ = (next_line_ + 1) % stream_lines_.size();
      ++streamed_;
    }
    Write(batch);
    if (stream_left_ <= 0) stream_->stop();
  }

  QThread thread_;
  QObject* context_ = nullptr;
  QTcpServer* listener_ = nullptr;
  QTcpSocket* client_ = nullptr;
  QTimer* ping_ = nullptr;
  QTimer* stream_ = nullptr;
  QTimer* trickle_ = nullptr;
  std::string trickle_bytes_;
  QElapsedTimer quiet_;
  std::string pending_;
  std::vector<std::string> stream_lines_;
  int per_tick_ = 0;
  int64_t stream_left_ = 0;
  std::size_t next_line_ = 0;
};

FakeUniverse::FakeUniverse(uint16_t port) : server_(std::make_unique<Server>(port)) {}
FakeUniverse::~FakeUniverse() = default;

uint16_t FakeUniverse::Port() const { return server_->port_; }
std::string FakeUniverse::Address() const { return "127.0.0.1:" + std::to_string(Port()); }

// Undoes Silent and CloseOn for op, because Handle checks both before it looks at the code. A
// responder set for op still goes before the code.
void FakeUniverse::Answer(const std::string& op, int rc) {
  std::lock_guard lock(server_->mutex_);
  server_->silent_.erase(op);
  server_->close_on_.erase(op);
  server_->answers_[op] = rc;
}
void FakeUniverse::Silent(const std::string& op) {
  std::lock_guard lock(server_->mutex_);
  server_->silent_.insert(op);
}
void FakeUniverse::CloseOn(const std::string& op) {
  std::lock_guard lock(server_->mutex_);
  server_->close_on_.insert(op);
}
void FakeUniverse::SetSession(int32_t session) {
  std::lock_guard lock(server_->mutex_);
  server_->session_ = session;
}
void FakeUniverse::SetHello(std::string line) {
  std::lock_guard lock(server_->mutex_);
  server_->hello_ = std::move(line);
}
void FakeUniverse::Respond(const std::string& op, Responder responder) {
  std::lock_guard lock(server_->mutex_);
  server_->responders_[op] = std::move(responder);
}
void FakeUniverse::SetNumbering(bool on) {
  std::lock_guard lock(server_->mutex_);
  server_->numbering_ = on;
}
void FakeUniverse::SetPinging(bool on) {
  std::lock_guard lock(server_->mutex_);
  server_->pinging_ = on;
}

void FakeUniverse::Send(std::string line) {
  line += '\n';
  SendBytes(std::move(line));
}
void FakeUniverse::SendBytes(std::string bytes) {
  Server* s = server_.get();
  s->Run([s, bytes = std::move(bytes)] { s->Write(bytes); });
}
std::string FakeUniverse::EventLine(const std::string& name, Json members) {
  Json line = {{"type", "event"}, {"event", name}};
  // Members are copied last, so one named "type" or "event" replaces the value set above. Null
  // members leave just those two keys.
  for (auto& [key, value] : members.items()) line[key] = value;
  return line.dump();
}
std::string FakeUniverse::ReplyLine(const Json& request, int rc) {
  return Reply(request, rc).dump();
}
void FakeUniverse::SendEvent(const std::string& name, Json members) {
  Server* s = server_.get();
  s->Run([s, name, members = std::move(members)]() mutable { s->WriteEvent(name, std::move(members)); });
}
void FakeUniverse::Trickle(std::string bytes, int every_ms) {
  Server* s = server_.get();
  s->Run([s, bytes = std::move(bytes), every_ms]() mutable { s->StartTrickle(std::move(bytes), every_ms); });
}
void FakeUniverse::Stream(std::vector<std::string> lines, int lines_per_tick, int tick_ms,
                          int64_t total) {
  for (std::string& line : lines) line += '\n';
  Server* s = server_.get();
  s->Run([s, lines = std::move(lines), lines_per_tick, tick_ms, total]() mutable {
    s->StartStream(std::move(lines), lines_per_tick, tick_ms, total);
  });
}
void FakeUniverse::CloseClient() {
  Server* s = server_.get();
  s->Run([s] { s->Close(); });
}

std::vector<Json> FakeUniverse::Heard() const {
  std::lock_guard lock(server_->mutex_);
  return server_->heard_;
}
std::vector<Json> FakeUniverse::Requests(const std::string& op) const {
  std::vector<Json> out;
  // Works on the copy that Heard returns, so the server can go on recording meanwhile. An empty op
  // matches every request.
  for (const Json& j : Heard())
    if (j.is_object() && j.value("type", "") == "request" && (op.empty() || j.value("op", "") == op))
      out.push_back(j);
  return out;
}
// Polls a fresh copy of the record every 2 ms. The condition runs on the caller's thread without
// the lock, so it may call the fake, as WaitForRequest does. It is tested before the clock, so
// even a wait of 0 ms checks once.
bool FakeUniverse::WaitFor(const std::function<bool(const std::vector<Json>&)>& condition,
                           int ms) const {
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    if (condition(Heard())) return true;
    if (waited.elapsed() > ms) return false;
    QThread::msleep(2);
  }
}
bool FakeUniverse::WaitForRequest(const std::string& op, std::size_t count, int ms) const {
  return WaitFor([&](const std::vector<Json>&) { return Requests(op).size() >= count; }, ms);
}
int FakeUniverse::Connections() const { return server_->connections_; }
bool FakeUniverse::ClientOpen() const { return server_->open_; }
int64_t FakeUniverse::Streamed() const { return server_->streamed_; }
int FakeUniverse::Teleports(int32_t session) const {
  std::lock_guard lock(server_->mutex_);
  const auto it = server_->teleports_.find(session);
  return it == server_->teleports_.end() ? 0 : it->second;
}
void FakeUniverse::ForgetHeard() {
  std::lock_guard lock(server_->mutex_);
  // Clears the record only; teleport counts and the number of connections stay.
  server_->heard_.clear();
}

}  // namespace tarnel::testing

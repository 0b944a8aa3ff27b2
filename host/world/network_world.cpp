#include "host/world/network_world.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <variant>

namespace tarnel {
namespace {

// What Qt may hold unread for us, and what we may leave unsent, before the
// peer counts as misbehaving.
constexpr qint64 kReadBuffer = 1 << 20;
constexpr qint64 kUnsentLimit = 4 << 20;
// Events read while a log-in call waits, delivered by the next Waits.
constexpr std::size_t kHeldLimit = 100000;
// Keeps one Wait short: 12000 held events take three Waits, of 5000, 5000 and 2000.
constexpr std::size_t kHeldPerWait = 5000;

using universe::kMismatch;
using universe::kNoAnswer;
using universe::kNotConnected;
using universe::kUnreachable;

// A steady clock, so setting the system time neither fakes a silence nor puts off a ping.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Below 1000 the milliseconds are shown as they are; above, they are rounded to the nearest
// second: 999 gives "999 ms", 1499 gives "1 second" and 1500 gives "2 seconds".
std::string Seconds(int ms) {
  const int whole = (ms + 500) / 1000;
  if (ms < 1000) return std::to_string(ms) + " ms";
  return std::to_string(whole) + (whole == 1 ? " second" : " seconds");
}

// Fits an error text into the middle of a sentence: "Connection refused" loses its capital, while
// a word that starts with two capitals, such as "TLS", keeps them.
std::string Lower(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z')))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

NetworkWorld::NetworkWorld(NetworkTimes times) : times_(times) {}

NetworkWorld::~NetworkWorld() { CloseQuietly(); }

// --- Attributes ------------------------------------------------------------------

void NetworkWorld::SetInt(int a, int32_t v) {
  // Codes from 0 up to kNear live in an array; others, negative ones included, go to a map. Each
  // getter must split the range in the same way as its setter.
  if (a >= 0 && a < kNear) ints_[a] = v;
  else far_ints_[a] = v;
}
void NetworkWorld::SetBool(int a, bool v) {
  if (a >= 0 && a < kNear) bools_[a] = v;
  else far_bools_[a] = v;
}
void NetworkWorld::SetString(int a, const std::string& v) {
  if (a >= 0 && a < kNear) strings_[a] = v;
  else far_strings_[a] = v;
}
int32_t NetworkWorld::Int(int a) const {
  if (a >= 0 && a < kNear) return ints_[a];
  auto it = far_ints_.find(a);
  return it == far_ints_.end() ? 0 : it->second;
}
bool NetworkWorld::Boolean(int a) const {
  if (a >= 0 && a < kNear) return bools_[a];
  auto it = far_bools_.find(a);
  return it != far_bools_.end() && it->second;
}
const std::string& NetworkWorld::String(int a) const {
  // Returned by reference for a far code that was never set, so it has to outlive the call.
  static const std::string kEmpty;
  if (a >= 0 && a < kNear) return strings_[a];
  auto it = far_strings_.find(a);
  return it == far_strings_.end() ? kEmpty : it->second;
}

int32_t NetworkWorld::IntGet(int a) { return Int(a); }
std::string NetworkWorld::StringGet(int a) { return String(a); }
bool NetworkWorld::BoolGet(int a) { return Boolean(a); }
// The three setters change only the local copy. The server learns of a value when a later request,
// such as StateChange or Teleport, reads it.
int NetworkWorld::IntSet(int a, int32_t v) { return SetInt(a, v), 0; }
int NetworkWorld::StringSet(int a, const std::string& v) { return SetString(a, v), 0; }
int NetworkWorld::BoolSet(int a, bool v) { return SetBool(a, v), 0; }

void NetworkWorld::Bind(WorldEvent event, Handler handler) {
  EventHandler typed;
  if (handler) typed = [handler = std::move(handler)](const AnyWorldEvent&) { handler(); };
  handlers_[static_cast<int>(event)] = std::move(typed);
}
void NetworkWorld::BindEvent(WorldEvent event, EventHandler handler) {
  handlers_[static_cast<int>(event)] = std::move(handler);
}

void NetworkWorld::Keep(const AnyWorldEvent& event) {
  std::visit(
      [this](const auto& e) {
        ForEachField<std::decay_t<decltype(e)>>([&](const auto& field) {
          const auto* value = event_detail::Present(e.*field.member);
          using Value = std::decay_t<decltype(*value)>;
          if (value == nullptr) return;
          if constexpr (std::is_same_v<Value, int32_t>) SetInt(field.attribute, *value);
          else if constexpr (std::is_same_v<Value, bool>) SetBool(field.attribute, *value);
          else SetString(field.attribute, *value);
        });
      },
      event);
}
void NetworkWorld::BindStatus(StatusHandler handler) { status_ = std::move(handler); }
void NetworkWorld::BindArrival(Handler handler) { arrival_ = std::move(handler); }

// --- The connection ----------------------------------------------------------------

int NetworkWorld::Init(int build) {
  build_ = build;
  return 0;
}

int NetworkWorld::Create(const std::string& host, int port) {
  // A new connection starts afresh: nothing of the old one is told or kept.
  CloseQuietly();
  held_.clear();
  statuses_.clear();
  told_dropped_ = false;
  enabled_.fill(false);
  session_ = 0;
  next_id_ = 1;
  last_answered_ = 0;
  greeted_ = false;
  board_wanted_ = false;
  ++links_;
  wants_teams_ = false;
  teams_sent_.reset();
  logging_in_ = true;
  told_refusal_ = false;
  teleports_sent_.clear();
  link_ = Link::Failed;

  const uint16_t default_port = port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
  const auto address = universe::ParseAddress(host, default_port);
  if (!address) {
    where_ = "\"" + host + "\"";
    Unreachable(universe::kNotAnAddress);
    return kUnreachable;
  }
  address_ = *address;
  where_ = universe::AddressText(address_);

  socket_ = std::make_unique<QTcpSocket>();
  socket_->setReadBufferSize(kReadBuffer);
  // Qt says so from its event loop, or from inside a log-in call's wait.
  QObject::connect(socket_.get(), &QIODevice::readyRead, [this] { Arrived(); });
  QObject::connect(socket_.get(), &QAbstractSocket::disconnected, [this] { Arrived(); });
  const QDeadlineTimer deadline(times_.answerMs);
  socket_->connectToHost(QString::fromStdString(address_.host), address_.port);
  if (!socket_->waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) {
    const bool timed_out = socket_->error() == QAbstractSocket::SocketTimeoutError ||
                           socket_->state() != QAbstractSocket::UnconnectedState;
    const std::string reason = timed_out ? "no answer within " + Seconds(times_.answerMs)
                                         : Lower(socket_->errorString().toStdString());
    CloseQuietly();
    link_ = Link::Failed;
    Unreachable(reason);
    return timed_out ? kNoAnswer : kUnreachable;
  }
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  link_ = Link::Open;
  last_received_ms_ = NowMs();
  Write(universe::HelloLine(build_, kApplicationName));
  return AwaitHello();
}

int NetworkWorld::AwaitHello() {
  Flush();
  const QDeadlineTimer deadline(times_.answerMs);
  for (;;) {
    Pull(times_.portionBytes);
    const Outcome outcome = NextMessage();
    if (outcome == Outcome::Unreadable) {
      const std::string why = unreadable_;
      CloseQuietly();
      Unreachable("it does not speak the universe protocol (its first line: " + why + ")");
      return kMismatch;
    }
    if (outcome == Outcome::Line) {
      if (message_.type == universe::MessageType::Ping) continue;
      if (message_.type != universe::MessageType::Hello) {
        CloseQuietly();
        Unreachable("it sent something else before its hello");
        return kMismatch;
      }
      const universe::Hello& h = message_.hello;
      if (h.protocol != universe::kProtocol || h.version != universe::kVersion) {
        CloseQuietly();
        Unreachable("it speaks \"" + h.protocol.substr(0, 40) + "\" version " +
                    std::to_string(h.version) + ", not " + universe::kProtocol + " version " +
                    std::to_string(universe::kVersion));
        return kMismatch;
      }
      greeted_ = true;
      vouches_ = h.vouchesForNames;
      board_wanted_ = h.board;
      wants_teams_ = h.teams;
      teams_sent_.reset();
      return 0;
    }
    if (PeerGone()) {
      CloseQuietly();
      Unreachable("it closed the connection without a hello");
      return kMismatch;
    }
    if (deadline.hasExpired()) {
      CloseQuietly();
      Unreachable("no hello within " + Seconds(times_.answerMs));
      return kNoAnswer;
    }
    socket_->waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
  }
}

// The values come from the attributes, so the caller has to set them before this call.
int NetworkWorld::Login() {
  return Refused(Request("login",
                 {{"citizen", Int(attr::kCitizenNumber)},
                  {"password", String(attr::kPrivilegePassword)},
                  {"name", String(attr::kBotName)},
                  {"application", String(attr::kApplicationName)}},
                 true));
}

void NetworkWorld::ShowTeams(const TeamReport& report) {
  if (!wants_teams_ || !in_world_ || link_ != Link::Open) {
    teams_sent_.reset();  // a world entered again hears them afresh
    return;
  }
  if (teams_sent_ == report) return;
  const std::string line = universe::TeamsLine(next_id_, report);
  // Thousands of players on teams would not fit one line; none is sent then.
  if (line.size() - 1 > universe::kMaxLineBytes) return;
  ++next_id_;
  Write(line);
  teams_sent_ = report;
}

int NetworkWorld::Enter(const std::string& world) {
  const int rc = Refused(Request("enter", {{"world", world}}, true));
  // Deliver discards events until this is set. Those that came while the answer was awaited are in
  // held_ and reach the handlers in a later Wait.
  if (rc == 0) in_world_ = true;
  return rc;
}

int NetworkWorld::StateChange() {
  // Refused runs while logging_in_ is still set, so a refusal of the first state is still told as
  // a failed log-in.
  const int rc = Refused(Request("state",
                                 {{"x", Int(attr::kMyX)},
                                  {"y", Int(attr::kMyY)},
                                  {"z", Int(attr::kMyZ)},
                                  {"yaw", Int(attr::kMyYaw)},
                                  {"avatar", Int(attr::kMyType)}},
                                 true));
  logging_in_ = false;  // the log-in's last call; later ones move the bot
  return rc;
}

// Hands rc back unchanged. Only the first refusal between Create and the end of the log-in is
// told; later codes go to the caller alone.
int NetworkWorld::Refused(int rc) {
  // The bot's own codes up to kMismatch are told where they arose.
  if (rc > kMismatch && logging_in_ && !told_refusal_) {
    told_refusal_ = true;
    Tell(WorldStatus::Kind::Unreachable, "Could not log in at " + where_ + ": " +
                                             universe::ResultMeaning(rc) + ".");
  }
  return rc;
}

int NetworkWorld::SessionGet() { return session_; }

int NetworkWorld::Exit() {
  // Does not wait for the answer. The flush sends the request even if no Wait follows.
  const int rc = Request("exit", {}, false);
  Flush();
  // Whatever was on its way is no longer the bot's to see.
  in_world_ = false;
  enabled_.fill(false);
  held_.clear();
  return rc;
}

int NetworkWorld::Destroy() {
  CloseQuietly();
  link_ = Link::None;
  return 0;
}

int NetworkWorld::Say(const std::string& text) { return TextRequest("say", {}, text); }

int NetworkWorld::Whisper(int32_t session, const std::string& text) {
  return TextRequest("whisper", {{"session", session}}, text);
}

// A text too long for one line goes out as several requests with the same op and members. The
// result is the first code that is not 0: the remaining pieces are still tried after a failure,
// unless the connection is gone.
int NetworkWorld::TextRequest(const char* op, Members members, const std::string& text) {
  // Most texts fit whatever their escapes and framing take: one request.
  constexpr std::size_t kSurelyFits = universe::kMaxLineBytes / 6 - 200;
  if (text.size() <= kSurelyFits) {
    members.emplace_back("text", text);
    return Request(op, std::move(members), false);
  }
  const std::string clean = universe::CleanUtf8(text);
  Members probe = members;
  probe.emplace_back("text", std::string());
  // Measured with the longest id there will ever be, so every piece fits.
  const std::size_t frame = universe::RequestLine({INT64_MAX / 2, op, probe}).size() - 1;
  // Has to come before the subtraction below: sizes are unsigned, so a frame longer than the limit
  // would wrap round to an enormous room for the text.
  if (frame >= universe::kMaxLineBytes) return universe::kTooLong;
  int first = 0;
  for (std::string& piece : universe::TextPieces(clean, universe::kMaxLineBytes - frame)) {
    Members with_text = members;
    with_text.emplace_back("text", std::move(piece));
    const int rc = Request(op, std::move(with_text), false);
    if (first == 0) first = rc;
    if (rc == kNotConnected) break;
  }
  return first;
}

int NetworkWorld::Teleport(int32_t session) {
  const int rc = Request("teleport",
                 {{"session", session},
                  {"world", String(attr::kTeleportWorld)},
                  {"x", Int(attr::kTeleportX)},
                  {"y", Int(attr::kTeleportY)},
                  {"z", Int(attr::kTeleportZ)},
                  {"yaw", Int(attr::kTeleportYaw)},
                  {"warp", Boolean(attr::kTeleportWarp)}},
                 false);
  // Counted per session, for Stale to compare with the count that an event carries.
  if (rc == 0) ++teleports_sent_[session];
  return rc;
}

// The event is turned on locally as soon as the request is queued, without waiting for the
// server's answer, so Deliver accepts events that follow at once. A code outside enabled_ is still
// sent, but its events would be dropped.
int NetworkWorld::EventSet(int code) {
  const int rc = Request("events", {{"code", static_cast<int32_t>(code)}}, false);
  if (rc == 0 && code >= 0 && code < static_cast<int>(enabled_.size())) enabled_[code] = true;
  return rc;
}

int NetworkWorld::CallbackSet(int code) {
  return Request("callback", {{"code", static_cast<int32_t>(code)}}, false);
}

// Without wait, 0 means only that the line was queued, not that the server agreed. With wait, the
// result is the server's own code or one of the bot's for a failed connection.
int NetworkWorld::Request(const char* op, Members members, bool wait) {
  if (link_ != Link::Open || PeerGone()) return kNotConnected;
  const std::string line = universe::RequestLine({next_id_, op, std::move(members)});
  // A server drops an overlong line whole; better not to send it at all.
  if (line.size() - 1 > universe::kMaxLineBytes) return universe::kTooLong;
  const int64_t id = next_id_++;
  Write(line);
  // Write returns nothing; it reports a peer that takes no data by calling Lose, which shows here.
  if (link_ != Link::Open) return kNotConnected;
  return wait ? AwaitReply(id, op) : 0;
}

// Reads until the reply with this id comes. Events on the way are held in their order for Wait,
// and replies to requests that nobody waited for are skipped.
int NetworkWorld::AwaitReply(int64_t id, const char* op) {
  Flush();
  const QDeadlineTimer deadline(times_.answerMs);
  for (;;) {
    Pull(times_.portionBytes);
    // Everything pulled is worked through before the close and the deadline are looked at, so an
    // answer that came just ahead of either still counts.
    for (Outcome outcome; (outcome = NextMessage()) != Outcome::Nothing;) {
      if (outcome == Outcome::Unreadable) continue;
      if (message_.type == universe::MessageType::Event) {
        if (held_.size() >= kHeldLimit) {
          Lose("it sent more than the bot can hold while waiting for an answer");
          return kNotConnected;
        }
        held_.push_back(message_.event);
      } else if (message_.type == universe::MessageType::Reply && message_.reply.id == id) {
        const universe::Reply& reply = message_.reply;
        if (std::string_view(op) == "enter" && reply.rc == 0) {
          // Without its session the bot could not tell its own avatar.
          if (!reply.session) {
            // The code returned is kMismatch, which Refused does not tell again, so the user sees
            // one status for this.
            CloseQuietly();
            Unreachable("its answer to enter names no session");
            return kMismatch;
          }
          session_ = *reply.session;
        }
        return reply.rc;
      }
    }
    if (link_ != Link::Open) return kNotConnected;
    if (PeerGone()) {
      Lose("the server closed the connection");
      return kNotConnected;
    }
    if (deadline.hasExpired()) {
      Lose(std::string("no answer to ") + op + " within " + Seconds(times_.answerMs));
      return kNoAnswer;
    }
    Heartbeat();
    // No wait is longer than the ping interval, so the loop comes back in time for Heartbeat. With
    // 10000 ms left and pings after 3000, the waits are at most 3000, 3000, 3000 and 1000.
    const qint64 slice = std::min<qint64>(deadline.remainingTime(), times_.pingAfterMs);
    socket_->waitForReadyRead(static_cast<int>(std::max<qint64>(slice, 1)));
  }
}

// --- Reading ----------------------------------------------------------------------

void NetworkWorld::Pull(std::size_t limit) {
  // Moves at most limit bytes into reader_, so a fast sender cannot keep one call busy without
  // end. With a limit of 40000 and enough data waiting, full reads take 16384, 16384 and 7232
  // bytes. What is left stays in the socket, where Unfinished sees it.
  if (!socket_) return;
  char chunk[16384];
  std::size_t taken = 0;
  while (taken < limit) {
    // Without waiting: only what the system already holds for us.
    if (socket_->bytesAvailable() == 0 && !socket_->waitForReadyRead(0)) break;
    const qint64 n = socket_->read(chunk, static_cast<qint64>(std::min(sizeof chunk, limit - taken)));
    if (n <= 0) break;
    reader_.Feed(std::string_view(chunk, static_cast<std::size_t>(n)));
    taken += static_cast<std::size_t>(n);
    // Only a whole line is word from the server: a drip of bytes is not.
    if (std::memchr(chunk, '\n', static_cast<std::size_t>(n)) != nullptr) last_received_ms_ = NowMs();
  }
}

// A decoded line is left in message_, which the next call overwrites, so callers must use or copy
// it before reading on. Nothing means that no whole line is buffered, not that the connection has
// ended.
NetworkWorld::Outcome NetworkWorld::NextMessage() {
  std::string_view line;
  for (;;) {
    switch (reader_.Pop(&line)) {
      case universe::LineReader::Next::None:
        return Outcome::Nothing;
      case universe::LineReader::Next::TooLong:
        Unreadable("longer than " + std::to_string(universe::kMaxLineBytes) + " bytes");
        return Outcome::Unreadable;
      case universe::LineReader::Next::Line:
        break;
    }
    if (!decoder_.Decode(line, message_)) {
      Unreadable(decoder_.Error());
      return Outcome::Unreadable;
    }
    // Replies have to come in rising order of id, though gaps are allowed. With next_id_ at 6 and
    // last_answered_ at 3, replies to 4 and 5 pass; 3 is too old and 6 was never asked. If 5 comes
    // first, 4 is then refused.
    if (link_ == Link::Open && message_.type == universe::MessageType::Reply) {
      if (message_.reply.id >= next_id_) {
        Unreadable("a reply to a request never made");
        return Outcome::Unreadable;
      }
      if (message_.reply.id <= last_answered_) {
        Unreadable("a second reply to request " + std::to_string(message_.reply.id));
        return Outcome::Unreadable;
      }
      last_answered_ = message_.reply.id;
    }
    if (message_.type == universe::MessageType::Hello && greeted_) {
      Unreadable("a second hello");
      return Outcome::Unreadable;
    }
    return Outcome::Line;
  }
}

int NetworkWorld::Wait(int) {
  // Events are delivered one at a time, never from inside a handler.
  if (delivering_) return 0;
  delivering_ = true;
  // What a log-in call noticed comes first, right under its "Error" line.
  TellStatuses();

  std::size_t delivered = 0;
  while (!held_.empty() && delivered < kHeldPerWait) {
    const universe::Event event = std::move(held_.front());
    held_.pop_front();
    Deliver(event);
    ++delivered;
  }
  if (held_.empty() && link_ == Link::Open) {
    Pull(times_.portionBytes);
    // A handler's own log-in call may hold events: the lines after them wait
    // behind them, for the next Wait.
    for (Outcome outcome; link_ == Link::Open && held_.empty() &&
                          (outcome = NextMessage()) != Outcome::Nothing;) {
      if (outcome == Outcome::Line && message_.type == universe::MessageType::Event) {
        // The rules hold the event while they act, and a log-in call of
        // theirs reads further lines into message_: they get their own.
        universe::Event event = std::move(message_.event);
        Deliver(event);
        message_.event = std::move(event);  // its buffers serve the next line
      }
    }
    if (link_ == Link::Open) {
      // A line cut short by the close is no line at all.
      if (PeerGone() && socket_->bytesAvailable() == 0)
        Lose("the server closed the connection");
      else if (NowMs() - last_received_ms_ >= times_.silentAfterMs)
        Lose("no word from the server for " + Seconds(times_.silentAfterMs));
      else
        Heartbeat();
    }
  }
  Flush();
  TellStatuses();
  delivering_ = false;
  if (Unfinished() && arrival_) arrival_();
  return link_ == Link::Open ? 0 : kNotConnected;
}

void NetworkWorld::Arrived() {
  // A Wait reading now takes it, or leaves it to the one it asks for.
  if (!delivering_ && arrival_) arrival_();
}

// Qt signals only when new bytes arrive, so what a Wait leaves behind has to be asked for through
// arrival_, or it would lie there until the server sends more.
bool NetworkWorld::Unfinished() const {
  if (!held_.empty()) return true;
  return link_ == Link::Open && socket_ && socket_->bytesAvailable() > 0;
}

void NetworkWorld::TellStatuses() {
  while (!statuses_.empty()) {
    const WorldStatus status = std::move(statuses_.front());
    // Removed before the handler is called, so a handler that causes another status finds the
    // queue in order, and the loop tells that one as well. With no handler bound, statuses are
    // discarded.
    statuses_.pop_front();
    if (status_) status_(status);
  }
}

bool NetworkWorld::Stale(const universe::Event& event) const {
  if (!event.teleports) return false;
  const int32_t session = std::visit(
      [](const auto& e) -> int32_t {
        if constexpr (std::decay_t<decltype(e)>::kKind.numbered) return e.session;
        else return 0;
      },
      event.value);
  const auto sent = teleports_sent_.find(session);
  return sent != teleports_sent_.end() && *event.teleports < sent->second;
}

void NetworkWorld::Deliver(const universe::Event& event) {
  if (!in_world_) return;
  if (event.code < 0 || event.code >= static_cast<int>(enabled_.size()) || !enabled_[event.code]) {
    Dropped("a " + std::string(universe::EventName(event.code)) + " event that was not turned on");
    return;
  }
  // Not a fault: the server reported where the avatar was before the bot
  // moved it, and the move is what counts.
  if (Stale(event)) return;
  if (observer_) observer_(event);
  Keep(event.value);
  // The rules take the event as it was read: no second decoding.
  const EventHandler& handler = handlers_[static_cast<int>(event.Kind())];
  if (handler) handler(event.value);
}

// --- Writing and the state of the link -----------------------------------------------

void NetworkWorld::Write(const std::string& line) {
  if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) return;
  // Tested before the line is added, so the buffer can pass the limit by one line.
  if (socket_->bytesToWrite() > kUnsentLimit) {
    Lose("it takes nothing the bot sends");
    return;
  }
  // Sent at the end of the Wait or before a wait for an answer, so the
  // many words of one tick cost one system call, not one each.
  socket_->write(line.data(), static_cast<qint64>(line.size()));
  // Each line sent puts off the next ping, so Heartbeat writes only after a quiet spell.
  last_sent_ms_ = NowMs();
}

void NetworkWorld::Flush() {
  if (socket_ && socket_->bytesToWrite() > 0) socket_->flush();
}

void NetworkWorld::Heartbeat() {
  if (link_ == Link::Open && NowMs() - last_sent_ms_ >= times_.pingAfterMs)
    Write(universe::PingLine());
}

// A socket that is still closing counts as gone too. Bytes received earlier may remain to be read,
// which is why callers look at those first.
bool NetworkWorld::PeerGone() const {
  return !socket_ || socket_->state() != QAbstractSocket::ConnectedState;
}

// May block for up to times_.answerMs while the last lines go out. It leaves link_ as it was, so a
// caller that goes on using the object has to set it.
void NetworkWorld::CloseQuietly() {
  if (!socket_) return;
  // A close of the bot's own asks for no Wait.
  QObject::disconnect(socket_.get(), nullptr, nullptr, nullptr);
  // What the bot said last ("Logging Out", its exit) still goes out.
  if (socket_->state() == QAbstractSocket::ConnectedState) {
    const QDeadlineTimer deadline(times_.answerMs);
    while (socket_->bytesToWrite() > 0 && !deadline.hasExpired() &&
           socket_->waitForBytesWritten(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) {
    }
  }
  socket_->abort();
  socket_.reset();
  reader_.Clear();
  in_world_ = false;
}

// Unlike CloseQuietly, this keeps the socket object, because AwaitReply still uses it after a
// Heartbeat whose Write has lost the link. Only the call that finds the link open tells the loss,
// so a second one stays silent.
void NetworkWorld::Lose(const std::string& what) {
  const bool was_open = link_ == Link::Open;
  if (socket_) socket_->abort();
  reader_.Clear();
  link_ = Link::Failed;
  in_world_ = false;
  if (was_open) Tell(WorldStatus::Kind::Lost, "Lost the connection to " + where_ + ": " + what + ".");
}

void NetworkWorld::Unreachable(const std::string& what) {
  link_ = Link::Failed;
  Tell(WorldStatus::Kind::Unreachable, "Could not log in at " + where_ + ": " + what + ".");
}

void NetworkWorld::Unreadable(std::string what) {
  // Before the hello an unreadable line fails Create, which tells it.
  unreadable_ = std::move(what);
  if (greeted_) Dropped(unreadable_);
}

void NetworkWorld::Dropped(const std::string& what) {
  // Only Create resets this, so a server that keeps sending bad lines causes one status per
  // connection.
  if (told_dropped_) return;
  told_dropped_ = true;
  Tell(WorldStatus::Kind::Dropped, "Dropped a line from " + where_ + " that could not be read (" +
                                       what + "); later ones on this connection are dropped unannounced.");
}

void NetworkWorld::Tell(WorldStatus::Kind kind, std::string text) {
  // Only queued here, so the status handler never runs in the middle of a log-in call;
  // TellStatuses calls it from Wait.
  statuses_.push_back(WorldStatus{kind, std::move(text)});
}

}  // namespace tarnel

namespace tarnel {

bool NetworkWorld::NamesAuthenticated() const {
  return Connected() && vouches_;
}

}  // namespace tarnel

namespace tarnel {

uint64_t NetworkWorld::BoardLink() const {
  return board_wanted_ && in_world_ && link_ == Link::Open ? links_ : 0;
}

int NetworkWorld::ShowBoard(const WorldBoard& board) {
  if (BoardLink() == 0) return kNotConnected;
  if (PeerGone()) return kNotConnected;
  const std::vector<std::string> lines = universe::BoardLines(board, next_id_);
  next_id_ += static_cast<int64_t>(lines.size());
  for (const std::string& line : lines) Write(line);
  // Outside a Wait nothing else would send it before the next pass.
  if (!delivering_) Flush();
  return link_ == Link::Open ? 0 : kNotConnected;
}

}  // namespace tarnel

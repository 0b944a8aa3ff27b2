// The world in another process: every seam operation over the universe
// protocol (docs/universe-protocol.md) on a TCP connection, on the one UI
// thread. Wait never blocks; the log-in's calls wait for their answer for a
// bounded time. What the world notices about the connection it tells through
// the status handler, from inside Wait. When bytes come between Waits it
// asks the host for one through the arrival handler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "host/world/universe_protocol.h"
#include "host/world/world_sdk.h"

class QTcpSocket;

namespace tarnel {

struct NetworkTimes {
  int answerMs = 3000;       // the bounded wait of Create, Login, Enter, StateChange
  int pingAfterMs = 1000;    // quiet time after which the bot sends a ping
  int silentAfterMs = 4000;  // quiet time after which the server counts as lost
  // Bytes taken from the connection per Wait, so a flood cannot hold up the
  // console; whole lines beyond it wait for the next Wait.
  std::size_t portionBytes = 64 * 1024;
};

class NetworkWorld final : public WorldSdk {
 public:
  explicit NetworkWorld(NetworkTimes times = {});
  ~NetworkWorld() override;

  int Init(int build) override;
  int Create(const std::string& host, int port) override;
  int Login() override;
  int Enter(const std::string& world) override;
  int StateChange() override;
  int SessionGet() override;
  int Exit() override;
  int Destroy() override;
  int Wait(int milliseconds) override;
  int32_t IntGet(int attribute) override;
  std::string StringGet(int attribute) override;
  bool BoolGet(int attribute) override;
  int IntSet(int attribute, int32_t value) override;
  int StringSet(int attribute, const std::string& value) override;
  int BoolSet(int attribute, bool value) override;
  int Say(const std::string& text) override;
  int Whisper(int32_t session, const std::string& text) override;
  int Teleport(int32_t session) override;
  int EventSet(int code) override;
  int CallbackSet(int code) override;
  void Bind(WorldEvent event, Handler handler) override;
  // The event goes to the handler as it was read off the wire.
  void BindEvent(WorldEvent event, EventHandler handler) override;
  void BindStatus(StatusHandler handler) override;
  void BindArrival(Handler handler) override;

  // Every event about to be delivered passes here first (the runner's
  // transcript); departures included.
  void SetEventObserver(std::function<void(const universe::Event&)> observer) {
    observer_ = std::move(observer);
  }
  bool Connected() const { return link_ == Link::Open; }
  // Only as its hello says: a server that does not say it gets no orders
  // from names in it.
  bool NamesAuthenticated() const override;
  uint64_t BoardLink() const override;
  int ShowBoard(const WorldBoard& board) override;
  // Sent only to a server whose hello asked for "teams", once in its world,
  // and then whenever the report changes.
  void ShowTeams(const TeamReport& report) override;

 private:
  enum class Link { None, Open, Failed };
  using Members = std::vector<std::pair<std::string, AttributeValue>>;

  int Request(const char* op, Members members, bool wait);
  // A request whose text may not fit in one line goes as several, one piece
  // of the text each.
  int TextRequest(const char* op, Members members, const std::string& text);
  // Tells in words why a log-in call was refused, once per log-in.
  int Refused(int rc);
  int AwaitReply(int64_t id, const char* op);
  int AwaitHello();
  // Takes up to `limit` bytes from the connection into the line reader.
  void Pull(std::size_t limit);
  enum class Outcome { Nothing, Line, Unreadable };
  Outcome NextMessage();
  void Deliver(const universe::Event& event);
  bool Stale(const universe::Event& event) const;  // a position from before a teleport
  void TellStatuses();
  // Bytes (or the close) came while no Wait was reading them.
  void Arrived();
  // What a Wait left for the next: a flood beyond its portion, or events
  // held behind a log-in call.
  bool Unfinished() const;
  void Write(const std::string& line);
  void Flush();
  void Heartbeat();
  bool PeerGone() const;
  void Lose(const std::string& what);
  void Unreachable(const std::string& what);
  void Unreadable(std::string what);  // a line NextMessage could not take
  void Dropped(const std::string& what);
  void Tell(WorldStatus::Kind kind, std::string text);
  void CloseQuietly();

  void SetInt(int attribute, int32_t value);
  void SetBool(int attribute, bool value);
  void SetString(int attribute, const std::string& value);
  // The attributes the event sets, for code that reads them.
  void Keep(const AnyWorldEvent& event);
  int32_t Int(int attribute) const;
  bool Boolean(int attribute) const;
  const std::string& String(int attribute) const;

  NetworkTimes times_;
  std::unique_ptr<QTcpSocket> socket_;
  Link link_ = Link::None;
  bool in_world_ = false;
  bool wants_teams_ = false;               // the server's hello asked for them
  std::optional<TeamReport> teams_sent_;  // on this connection
  universe::Address address_;
  std::string where_;  // the address as the operator reads it
  universe::LineReader reader_;
  universe::ServerLineDecoder decoder_;
  universe::ServerMessage message_;
  int64_t next_id_ = 1;
  int32_t session_ = 0;
  int build_ = 0;
  int64_t last_received_ms_ = 0;
  int64_t last_sent_ms_ = 0;
  int64_t last_answered_ = 0;  // replies come in the order of the requests
  bool greeted_ = false;
  bool vouches_ = false;  // the server's hello answers for its names
  bool board_wanted_ = false;  // its hello asked for the board
  uint64_t links_ = 0;         // connections made, so each has its own number
  bool logging_in_ = false;  // from Create to the log-in's StateChange
  bool told_refusal_ = false;
  // Teleport requests sent per session on this connection: a position report
  // numbered below it was taken before the last of them.
  std::unordered_map<int32_t, int64_t> teleports_sent_;
  bool told_dropped_ = false;
  std::string unreadable_;  // why the last unreadable line was
  bool delivering_ = false;
  std::array<bool, 64> enabled_{};
  std::deque<universe::Event> held_;  // arrived while a log-in call waited
  std::deque<WorldStatus> statuses_;

  EventHandler handlers_[kWorldEventCount];
  StatusHandler status_;
  Handler arrival_;
  std::function<void(const universe::Event&)> observer_;

  // The attributes: the bot's own, and those the last event set.
  static constexpr int kNear = 512;
  std::array<int32_t, kNear> ints_{};
  std::array<bool, kNear> bools_{};
  std::array<std::string, kNear> strings_;
  std::map<int, int32_t> far_ints_;
  std::map<int, bool> far_bools_;
  std::map<int, std::string> far_strings_;
};

}  // namespace tarnel

// The network world's cost per event: each kind of event decoded from a
// loopback socket and delivered to the real engine, beside the same event
// raised on the sandbox (the engine's own cost), in the same run. Events come
// in batches per pump tick, each tick ending in the engine's one refresh, as
// in event_cost_bench. Then a burst of 10,000 events a second from 1,000
// sessions: the share of one core the bot's thread spends on one second of it.
// Last, a frag from its bytes on the wire to the teleport request heard by
// the server, with the program's real timers and event loop: the pass the
// arrival asks for, against the 100 ms CallBack tick alone.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/bot_host.h"
#include "host/login_sequence.h"
#include "host/qt/qt_timer.h"
#include "host/virtual_clock.h"
#include "host/world/network_world.h"
#include "host/world/sandbox_world.h"
#include "host/world/world_events.h"
#include "rules/editions.h"
#include "tests/support/fakes.h"

namespace tarnel {
namespace {

using nlohmann::json;
using testing::FakeView;

// A universe server in plain sockets: a thread accepts the bot, answers its
// hello and every request with 0, and reads whatever else it sends; the
// benchmark's thread writes the events itself, so their cost is not a
// thread hand-over.
class LoopbackUniverse {
 public:
  LoopbackUniverse() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 1);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackUniverse() {
    ::shutdown(listen_, SHUT_RDWR);
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    thread_.join();
    if (client_ >= 0) ::close(client_);
    ::close(listen_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int64_t Teleports() const { return teleports_; }
  // When the last teleport request was read, on the steady clock.
  std::chrono::steady_clock::time_point LastTeleportAt() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(teleport_at_.load()));
  }
  // Told (by a queued call of its quit) of each teleport request heard.
  void SetTeleportWaiter(QEventLoop* loop) { waiter_ = loop; }

  void Send(const std::string& bytes) {
    std::lock_guard lock(write_);
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::send(client_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }

 private:
  void Serve() {
    const int fd = ::accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client_ = fd;
    std::string buffer;
    char chunk[65536];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
        const json line = json::parse(buffer.substr(0, end), nullptr, false);
        if (!line.is_object()) continue;
        const std::string type = line.value("type", "");
        if (type == "hello")
          Send(R"({"type":"hello","protocol":"tarnel-universe","version":1,"server":"bench"})" "\n");
        if (type == "request") {
          if (line.value("op", "") == "teleport") {
            teleport_at_ = std::chrono::steady_clock::now().time_since_epoch().count();
            ++teleports_;
            if (QEventLoop* loop = waiter_) QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
          }
          Send(json{{"type", "reply"}, {"id", line["id"]}, {"rc", 0}, {"session", 77}}.dump() + "\n");
        }
      }
    }
  }

  int listen_ = -1;
  std::atomic<int> client_{-1};
  std::atomic<int64_t> teleports_{0};
  std::atomic<std::chrono::steady_clock::rep> teleport_at_{0};
  std::atomic<QEventLoop*> waiter_{nullptr};
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex write_;
};

// One event, as the sandbox takes it and as the protocol sends it.
struct WireEvent {
  WorldEvent event;
  std::vector<AttributeAssignment> assignments;
  std::string line;
};

// The line a server sends for the event: its members as the list names them.
template <class E>
WireEvent Wire(const E& e) {
  json members;
  members["type"] = "event";
  members["event"] = std::string(E::kKind.name);
  ForEachField<E>([&](const auto& field) {
    if (const auto* value = event_detail::Present(e.*field.member)) members[std::string(field.wire)] = *value;
  });
  return {E::kKind.event, Assignments(e), members.dump() + "\n"};
}

WireEvent Add(int32_t s, const std::string& n) {
  return Wire(AvatarAddEvent{.session = s, .name = n, .x = 0, .z = 0});
}
WireEvent Change(int32_t s, const std::string& n, int32_t x, int32_t z) {
  return Wire(AvatarChangeEvent{.session = s, .x = x, .z = z, .name = n});
}
WireEvent Click(int32_t shooter, int32_t victim) {
  return Wire(AvatarClickEvent{.shooter = shooter, .victim = victim});
}
WireEvent Chat(int32_t s, const std::string& n, const std::string& text) {
  return Wire(ChatEvent{.session = s, .name = n, .message = text, .type = 0});
}
WireEvent Console(const std::string& text) { return Wire(ConsoleMessageEvent{.red = 200, .text = text}); }
WireEvent SignUp(int32_t s, const std::string& n) {
  return Wire(SignUpTriggerEvent{.session = s, .name = n, .text = "create name start"});
}
WireEvent SafeArea(int32_t s, const std::string& n) {
  return Wire(SafeAreaTriggerEvent{.session = s, .name = n, .text = "not the code"});
}

// The engine on the sandbox: events raised, then one pump.
struct EngineRig {
  explicit EngineRig(std::unique_ptr<GameMode> mode)
      : host(world, view, clock, std::move(mode), Settings{}) {
    host.Load();
  }
  void Add(const WireEvent& e) { world.Raise(e.event, e.assignments); }
  bool Tick() {
    host.PumpNow();
    return true;
  }
  VirtualClock clock;
  SandboxWorld world{clock};
  FakeView view;
  BotHost host;
};

// The engine on the network world: the lines written to the socket, then
// pumps until the world has delivered them all.
struct NetworkRig {
  explicit NetworkRig(std::unique_ptr<GameMode> mode)
      : settings(WithHost(universe.Address())), host(world, view, clock, std::move(mode), settings) {
    host.Load();
    world.SetEventObserver([this](const universe::Event&) { ++delivered; });
    LoginEntries e{"318", "pw", "Ref", "Arena", "0", "0", "0", "0", ""};
    host.LogIn(e);
  }
  static Settings WithHost(const std::string& at) {
    Settings s;
    s.universeHost = at;
    return s;
  }
  void Add(const WireEvent& e) {
    pending += e.line;
    ++expected;
  }
  bool Tick() {
    universe.Send(pending);
    pending.clear();
    for (int tries = 0; delivered < expected; ++tries) {
      if (tries > 100000 || !world.Connected()) return false;
      host.PumpNow();
    }
    return true;
  }
  LoopbackUniverse universe;
  VirtualClock clock;
  NetworkWorld world;
  FakeView view;
  Settings settings;
  BotHost host;
  std::string pending;
  int64_t expected = 0, delivered = 0;
};

constexpr int kPlayers = 1000;
constexpr int kBatch = kPlayers * 3 / 10;  // as event_cost_bench's busy world

std::string NameOf(int i) { return "Player" + std::to_string(i); }

// kPlayers players in play in a live match no limit ends.
template <class Rig>
bool SetUpLiveMatch(Rig& rig) {
  const bool zone = rig.host.mode().Kind() == EditionKind::Zone;
  for (int i = 0; i < kPlayers; ++i)
    rig.Add(zone ? Add(kFirstSession + i, NameOf(i)) : Chat(kFirstSession + i, NameOf(i), "hello"));
  if (!rig.Tick()) return false;
  rig.host.StartGame();
  rig.clock.Advance(5000);
  for (int i = 0; i < kPlayers; ++i)
    rig.Add(zone ? Change(kFirstSession + i, NameOf(i), 3000, 3000) : SignUp(kFirstSession + i, NameOf(i)));
  if (!rig.Tick()) return false;
  for (int i = 0; i < kPlayers; ++i)
    if (!rig.host.match().table.InPlay(kFirstSession + i)) return false;
  return true;
}

enum class Kind { Add, Change, Click, Chat, Console, SignUp, SafeArea };

WireEvent Next(Kind kind, uint64_t k, PlayerTable& table) {
  const int i = static_cast<int>(k % kPlayers);
  const int32_t s = kFirstSession + i;
  switch (kind) {
    case Kind::Add: return Add(s, NameOf(i));
    case Kind::Change: {
      const int32_t x = k % 16 == 0 ? 0 : 2000 + static_cast<int32_t>(k % 97);
      return Change(s, NameOf(i), x, 2500);
    }
    case Kind::Click: {
      const int pair = static_cast<int>((2 * k) % kPlayers);
      table.SetInPlay(kFirstSession + pair, true);
      table.SetInPlay(kFirstSession + pair + 1, true);
      return Click(kFirstSession + pair, kFirstSession + pair + 1);
    }
    case Kind::Chat: return Chat(s, NameOf(i), "anyone up for a round?");
    case Kind::Console: return Console("Server restarts soon");
    case Kind::SignUp: return SignUp(s, NameOf(i));
    case Kind::SafeArea: return SafeArea(s, NameOf(i));
  }
  return Console("");
}

template <class Rig>
void EventCostOn(benchmark::State& state, Kind kind, std::unique_ptr<GameMode> (*make_mode)()) {
  Rig rig(make_mode());
  if (!SetUpLiveMatch(rig)) {
    state.SkipWithError("the match did not start");
    return;
  }
  PlayerTable& table = rig.host.match().table;
  uint64_t k = 0;
  for (auto _ : state) {
    for (int b = 0; b < kBatch; ++b, ++k) rig.Add(Next(kind, k, table));
    if (!rig.Tick()) {
      state.SkipWithError("the events were not delivered");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
  state.counters["per_event"] = benchmark::Counter(
      kBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void EngineCost(benchmark::State& state, Kind kind, std::unique_ptr<GameMode> (*make_mode)()) {
  EventCostOn<EngineRig>(state, kind, make_mode);
}
void NetworkCost(benchmark::State& state, Kind kind, std::unique_ptr<GameMode> (*make_mode)()) {
  EventCostOn<NetworkRig>(state, kind, make_mode);
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One second of a burst: ten 100 ms ticks of 1,000 position reports, one
// from each session. core_share is the bot thread's CPU time for that second,
// the lines' writing excluded, over the second.
template <class Rig>
void Burst(benchmark::State& state) {
  Rig rig(MakeZoneMode());
  if (!SetUpLiveMatch(rig)) {
    state.SkipWithError("the match did not start");
    return;
  }
  PlayerTable& table = rig.host.match().table;
  std::vector<std::vector<WireEvent>> ticks(10);
  for (int t = 0; t < 10; ++t)
    for (int i = 0; i < kPlayers; ++i)
      ticks[t].push_back(Next(Kind::Change, static_cast<uint64_t>(t * kPlayers + i), table));
  double cpu = 0;
  for (auto _ : state) {
    for (const std::vector<WireEvent>& tick : ticks) {
      for (const WireEvent& e : tick) rig.Add(e);
      const double before = ThreadCpuSeconds();
      if (!rig.Tick()) {
        state.SkipWithError("the events were not delivered");
        return;
      }
      cpu += ThreadCpuSeconds() - before;
    }
  }
  state.counters["core_share"] = cpu / static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10 * kPlayers);
}

#define TARNEL_KIND(label, kind, mode)                                                  \
  BENCHMARK_CAPTURE(EngineCost, engine_##label, kind, mode)                   \
      ->Unit(benchmark::kMicrosecond);                                                  \
  BENCHMARK_CAPTURE(NetworkCost, network_##label, kind, mode)                 \
      ->Unit(benchmark::kMicrosecond)

TARNEL_KIND(add, Kind::Add, MakeZoneMode);
TARNEL_KIND(change, Kind::Change, MakeZoneMode);
TARNEL_KIND(click, Kind::Click, MakeZoneMode);
TARNEL_KIND(chat, Kind::Chat, MakeZoneMode);
TARNEL_KIND(console, Kind::Console, MakeZoneMode);
TARNEL_KIND(safe_area, Kind::SafeArea, MakeZoneMode);
TARNEL_KIND(sign_up, Kind::SignUp, MakeRegistrationMode);

BENCHMARK_TEMPLATE(Burst, EngineRig)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Burst, NetworkRig)->Unit(benchmark::kMillisecond);

// The program as it runs: Qt's timers and event loop, the bot logged in to
// the loopback universe, kPlayers players in a live match (Resume Game, so
// no start delay has to pass in real time).
struct LoopRig {
  explicit LoopRig(bool pass_at_arrival)
      : settings(NetworkRig::WithHost(universe.Address())),
        host(world, view, timers, MakeZoneMode(), settings) {
    host.Load();
    // Without it the world delivers at the CallBack tick only, as before.
    if (!pass_at_arrival) world.BindArrival(nullptr);
    world.SetEventObserver([this](const universe::Event&) { ++delivered; });
    LoginEntries e{"318", "pw", "Ref", "Arena", "0", "0", "0", "0", ""};
    host.LogIn(e);
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    universe.SetTeleportWaiter(&loop);
  }
  ~LoopRig() { universe.SetTeleportWaiter(nullptr); }
  bool SetUp() {
    std::string adds;
    for (int i = 0; i < kPlayers; ++i) adds += Add(kFirstSession + i, NameOf(i)).line;
    universe.Send(adds);
    guard.start(10000);
    while (delivered < kPlayers && guard.isActive() && world.Connected())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    host.ResumeGame();
    return delivered >= kPlayers && host.match().state.Live();
  }
  // Lets the event loop run for ms, the timers ticking.
  void Idle(int ms) {
    QEventLoop idle;
    QTimer::singleShot(ms, Qt::PreciseTimer, &idle, &QEventLoop::quit);
    idle.exec();
  }
  // Runs the event loop until the server has heard `count` teleports.
  bool AwaitTeleports(int64_t count) {
    guard.start(2000);
    while (universe.Teleports() < count) {
      if (!guard.isActive()) return false;
      loop.exec();
    }
    return true;
  }
  LoopbackUniverse universe;
  QtTimerFactory timers;
  NetworkWorld world;
  FakeView view;
  Settings settings;
  BotHost host;
  QEventLoop loop;
  QTimer guard;
  int64_t delivered = 0;
};

// Arrival to answer: the click's line written to the bot, to its frag's
// teleport request read by the server (after the say and two whispers that
// go before it). p50_us and p95_us over the iterations. For the tick alone
// the clicks come at phases spread over its 100 ms, as shots come.
void ArrivalToAnswer(benchmark::State& state, bool pass_at_arrival) {
  LoopRig rig(pass_at_arrival);
  if (!rig.SetUp()) {
    state.SkipWithError("the match did not start");
    return;
  }
  PlayerTable& table = rig.host.match().table;
  std::vector<double> us;
  uint64_t k = 0;
  for (auto _ : state) {
    if (!pass_at_arrival) rig.Idle(static_cast<int>(k * 37 % 100));
    const WireEvent click = Next(Kind::Click, k++, table);  // both back in play
    const int64_t heard = rig.universe.Teleports();
    const auto sent = std::chrono::steady_clock::now();
    rig.universe.Send(click.line);
    if (!rig.AwaitTeleports(heard + 1)) {
      state.SkipWithError("no teleport was heard");
      return;
    }
    const std::chrono::duration<double> took = rig.universe.LastTeleportAt() - sent;
    state.SetIterationTime(took.count());
    us.push_back(took.count() * 1e6);
  }
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  const auto at = [&](double p) { return us[static_cast<std::size_t>(p * static_cast<double>(us.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p95_us"] = at(0.95);
}

BENCHMARK_CAPTURE(ArrivalToAnswer, pass_at_arrival, true)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK_CAPTURE(ArrivalToAnswer, tick_only, false)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(50);

}  // namespace
}  // namespace tarnel

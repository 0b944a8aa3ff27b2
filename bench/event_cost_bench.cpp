// The cost of one world event, with 10 to 10,000 players in use, for the
// engine alone (a plain view) and through the real console offscreen. Events
// arrive as a busy world sends them: a batch per pump tick, then the one
// scoreboard refresh of that tick, so each event carries its share of it.
// The literal walk of all 99,001 slots is the baseline, in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QRadioButton>
#include <array>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bench/literal_walk.h"
#include "tests/support/fakes.h"
#include "console/chat_log.h"
#include "console/qt/console_window.h"
#include "host/bot_host.h"
#include "host/qt/console_program.h"
#include "host/virtual_clock.h"
#include "host/world/sandbox_world.h"
#include "match/scoreboard.h"
#include "rules/editions.h"

namespace tarnel {
namespace {

using testing::FakeView;

// The engine alone: a BotHost on a sandbox world with the plain view.
struct EngineRig {
  explicit EngineRig(std::unique_ptr<GameMode> mode)
      : host(world, view, clock, std::move(mode), Settings{}) {
    host.Load();
  }
  BotHost& Host() { return host; }
  void SelectTimeLimit() { view.fragSelected = false; }
  void Paint() {}

  VirtualClock clock;
  SandboxWorld world{clock};
  FakeView view;
  BotHost host;
};

// The real console window, composed as the programs compose it.
struct ConsoleRig {
  explicit ConsoleRig(std::unique_ptr<GameMode> mode)
      : program(world, clock, std::move(mode), Settings{}) {
    program.window().SetNoticeSink([](const std::string&) {});
    QApplication::processEvents();
  }
  BotHost& Host() { return program.host(); }
  void SelectTimeLimit() { program.window().findChild<QRadioButton*>("optTime")->click(); }
  void Paint() { QApplication::processEvents(); }

  VirtualClock clock;
  SandboxWorld world{clock};
  ConsoleProgram program;
};

enum class Kind { Change, Click, Chat };

// Events per pump tick: a world whose players each report a few times a
// second sends about three tenths of the players every 100 ms tick.
int BatchFor(int players) { return std::max(1, players * 3 / 10); }

AttributeAssignment Int(int a, int32_t v) { return {a, v}; }
AttributeAssignment Str(int a, std::string v) { return {a, std::move(v)}; }

// `players` named players, all in play, in a live match that no limit ends.
template <class Rig>
void SetUpLiveMatch(Rig& rig, int players, std::vector<int32_t>& sessions,
                    std::vector<std::string>& names) {
  const bool zone = rig.Host().mode().Kind() == EditionKind::Zone;
  for (int i = 0; i < players; ++i) {
    sessions.push_back(kFirstSession + i);
    names.push_back("Player" + std::to_string(i));
  }
  for (int i = 0; i < players; ++i) {
    if (zone)
      rig.world.Raise(WorldEvent::AvatarAdd,
                      {Int(attr::kAvatarSession, sessions[i]), Str(attr::kAvatarName, names[i])});
    else
      rig.world.Raise(WorldEvent::Chat,
                      {Str(attr::kChatMessage, "hello"), Str(attr::kAvatarName, names[i]),
                       Int(attr::kChatType, 0), Int(attr::kChatSession, sessions[i])});
  }
  rig.Host().PumpNow();
  rig.SelectTimeLimit();
  rig.Host().StartGame();
  rig.clock.Advance(5000);  // "Open Fire!"
  for (int i = 0; i < players; ++i) {
    if (zone)
      rig.world.Raise(WorldEvent::AvatarChange,
                      {Int(attr::kAvatarSession, sessions[i]), Str(attr::kAvatarName, names[i]),
                       Int(attr::kAvatarX, 3000), Int(attr::kAvatarZ, 3000)});
    else
      rig.world.Raise(WorldEvent::SignUpTrigger,
                      {Str(attr::kSignUpText, "create name start"),
                       Int(attr::kAvatarSession, sessions[i]), Str(attr::kAvatarName, names[i])});
  }
  rig.Host().PumpNow();
  rig.Paint();
}

template <class Rig>
void EventCost(benchmark::State& state, Kind kind, std::unique_ptr<GameMode> (*make_mode)()) {
  const int players = static_cast<int>(state.range(0));
  const bool paint = state.range(1) != 0;
  const int batch = BatchFor(players);
  Rig rig(make_mode());
  std::vector<int32_t> sessions;
  std::vector<std::string> names;
  SetUpLiveMatch(rig, players, sessions, names);
  PlayerTable& table = rig.Host().match().table;
  for (int32_t s : sessions)
    if (!table.InPlay(s)) {
      state.SkipWithError("a player is not in play");
      return;
    }

  uint64_t k = 0;
  for (auto _ : state) {
    for (int b = 0; b < batch; ++b, ++k) {
      switch (kind) {
        case Kind::Change: {
          // Mostly walking about outside; now and then a step into the zone.
          const std::size_t i = k % sessions.size();
          const int32_t x = k % 16 == 0 ? 0 : 2000 + static_cast<int32_t>(k % 97);
          rig.world.Raise(WorldEvent::AvatarChange,
                          {Int(attr::kAvatarSession, sessions[i]), Str(attr::kAvatarName, names[i]),
                           Int(attr::kAvatarX, x), Int(attr::kAvatarZ, 2500)});
          break;
        }
        case Kind::Click: {
          // Distinct pairs within a tick, both back in play: every click a frag.
          const std::size_t pair = (2 * k) % (sessions.size() & ~std::size_t{1});
          const int32_t shooter = sessions[pair], victim = sessions[pair + 1];
          table.SetInPlay(shooter, true);
          table.SetInPlay(victim, true);
          rig.world.Raise(WorldEvent::AvatarClick,
                          {Int(attr::kAvatarSession, shooter), Int(attr::kClickedSession, victim)});
          break;
        }
        case Kind::Chat: {
          const std::size_t i = k % sessions.size();
          rig.world.Raise(WorldEvent::Chat,
                          {Str(attr::kChatMessage, "anyone up for a round?"),
                           Str(attr::kAvatarName, names[i]), Int(attr::kChatType, 0),
                           Int(attr::kChatSession, sessions[i])});
          break;
        }
      }
    }
    rig.Host().PumpNow();
    if (paint) rig.Paint();
  }
  if (kind == Kind::Click && table.Kills(sessions[0]) == 0) state.SkipWithError("no frag counted");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * batch);
  state.counters["batch"] = batch;
  state.counters["per_event"] = benchmark::Counter(
      batch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The baseline: the literal walk with the same players in use.
void LiteralWalk(benchmark::State& state) {
  const int players = static_cast<int>(state.range(0));
  EngineRig rig(MakeZoneMode());
  std::vector<int32_t> sessions;
  std::vector<std::string> names;
  SetUpLiveMatch(rig, players, sessions, names);
  Match& match = rig.Host().match();
  RefreshScoreboard(match);
  const std::string fast = rig.view.Text(Box::KVD) + rig.view.Text(Box::Names);
  bench::LiteralWalkRefresh(match);
  if (rig.view.Text(Box::KVD) + rig.view.Text(Box::Names) != fast)
    state.SkipWithError("the boards differ");
  for (auto _ : state) bench::LiteralWalkRefresh(match);
}

// The engine's own refresh, for reference.
void Refresh(benchmark::State& state) {
  const int players = static_cast<int>(state.range(0));
  EngineRig rig(MakeZoneMode());
  std::vector<int32_t> sessions;
  std::vector<std::string> names;
  SetUpLiveMatch(rig, players, sessions, names);
  for (auto _ : state) RefreshScoreboard(rig.Host().match());
}

void EngineCost(benchmark::State& state, Kind kind, std::unique_ptr<GameMode> (*make_mode)()) {
  EventCost<EngineRig>(state, kind, make_mode);
}
void ConsoleCost(benchmark::State& state, Kind kind, std::unique_ptr<GameMode> (*make_mode)()) {
  EventCost<ConsoleRig>(state, kind, make_mode);
}

void Players(benchmark::internal::Benchmark* b) {
  for (int players : {10, 100, 1000, 10000}) b->Args({players, 0});
}
void PlayersPainted(benchmark::internal::Benchmark* b) {
  for (int players : {10, 100, 1000, 10000})
    for (int paint : {0, 1}) b->Args({players, paint});
}

BENCHMARK(LiteralWalk)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Refresh)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(EngineCost, engine_change, Kind::Change, MakeZoneMode)
    ->ArgNames({"players", "paint"})->Apply(Players)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(EngineCost, engine_click, Kind::Click, MakeZoneMode)
    ->ArgNames({"players", "paint"})->Apply(Players)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(EngineCost, engine_chat_zone, Kind::Chat, MakeZoneMode)
    ->ArgNames({"players", "paint"})->Apply(Players)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(EngineCost, engine_chat_reg, Kind::Chat, MakeRegistrationMode)
    ->ArgNames({"players", "paint"})->Apply(Players)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(ConsoleCost, console_change, Kind::Change, MakeZoneMode)
    ->ArgNames({"players", "paint"})->Apply(PlayersPainted)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ConsoleCost, console_click, Kind::Click, MakeZoneMode)
    ->ArgNames({"players", "paint"})->Apply(PlayersPainted)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ConsoleCost, console_chat_zone, Kind::Chat, MakeZoneMode)
    ->ArgNames({"players", "paint"})->Apply(PlayersPainted)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ConsoleCost, console_chat_reg, Kind::Chat, MakeRegistrationMode)
    ->ArgNames({"players", "paint"})->Apply(PlayersPainted)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnel

// The scoreboard refresh and a whole frag event against the literal walk of
// every session slot, with 10, 100 and 1,000 players in use.
#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <memory>
#include <string>

#include "bench/literal_walk.h"
#include "tests/support/fakes.h"
#include "host/virtual_clock.h"
#include "host/world/sandbox_world.h"
#include "match/frag_rule.h"
#include "match/match.h"
#include "match/match_phase.h"
#include "match/ports/settings.h"
#include "match/scoreboard.h"
#include "rules/editions.h"

namespace tarnel {
namespace {

using bench::LiteralWalkRefresh;
using testing::FakeView;

enum class Layout { Spread, Packed };

// A live zone match with `players` named players in play.
struct Arena {
  Arena(int players, Layout layout)
      : mode(MakeZoneMode()),
        delay(clock.MakeTimer("GamestartTime")),
        match(world, view, *mode, *delay, settings) {
    const int step = layout == Layout::Spread ? (kRowCount - 1) / players : 1;
    for (int i = 0; i < players; ++i) {
      const int32_t s = kFirstSession + i * step;
      match.table.SetName(s, "Player" + std::to_string(i));
      match.table.SetInPlay(s, true);
      match.table.SetCounters(s, static_cast<int16_t>(i % 7), static_cast<int16_t>(i % 5));
      if (i == 0) shooter = s;
      if (i == 1) victim = s;
    }
    ResumePlay(match);
    BindDecoded<AvatarClickEvent>(world, [this](const auto& e) { OnAvatarClick(match, e); });
  }

  // Both boards must read the same, or the comparison means nothing.
  bool BoardsAgree() {
    RefreshScoreboard(match);
    std::array<std::string, 5> fast;
    const Box boxes[] = {Box::Names, Box::Score, Box::Deaths, Box::Playing, Box::KVD};
    for (int i = 0; i < 5; ++i) fast[i] = view.Text(boxes[i]);
    LiteralWalkRefresh(match);
    for (int i = 0; i < 5; ++i)
      if (view.Text(boxes[i]) != fast[i]) return false;
    return !fast[0].empty();
  }

  // One AvatarClick through the pump and the frag rule, up to the handler's refresh.
  void Click() {
    match.table.SetInPlay(victim, true);
    world.Raise(WorldEvent::AvatarClick,
                {{attr::kAvatarSession, shooter}, {attr::kClickedSession, victim}});
    world.Wait(0);
  }

  VirtualClock clock;
  SandboxWorld world{clock};
  FakeView view;
  Settings settings;
  std::unique_ptr<GameMode> mode;
  std::unique_ptr<Timer> delay;
  Match match;
  int32_t shooter = 0;
  int32_t victim = 0;
};

void Refresh(benchmark::State& state, Layout layout) {
  Arena arena(static_cast<int>(state.range(0)), layout);
  if (!arena.BoardsAgree()) state.SkipWithError("boards differ");
  for (auto _ : state) RefreshScoreboard(arena.match);
}

void LiteralRefresh(benchmark::State& state) {
  Arena arena(static_cast<int>(state.range(0)), Layout::Spread);
  if (!arena.BoardsAgree()) state.SkipWithError("boards differ");
  for (auto _ : state) LiteralWalkRefresh(arena.match);
}

void Frag(benchmark::State& state) {
  Arena arena(static_cast<int>(state.range(0)), Layout::Spread);
  for (auto _ : state) {
    arena.Click();
    FlushScoreboard(arena.match);
  }
  if (arena.match.table.Kills(arena.shooter) == 0) state.SkipWithError("no frag counted");
}

void LiteralFrag(benchmark::State& state) {
  Arena arena(static_cast<int>(state.range(0)), Layout::Spread);
  for (auto _ : state) {
    arena.Click();
    LiteralWalkRefresh(arena.match);
  }
  if (arena.match.table.Kills(arena.shooter) == 0) state.SkipWithError("no frag counted");
}

BENCHMARK_CAPTURE(Refresh, spread, Layout::Spread)->Arg(10)->Arg(100)->Arg(1000);
// The same players at the low end of the range: the cost does not follow
// where in the 99,001 slots they sit.
BENCHMARK_CAPTURE(Refresh, packed, Layout::Packed)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(LiteralRefresh)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(Frag)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(LiteralFrag)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
}  // namespace tarnel


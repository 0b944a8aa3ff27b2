// What the board for the players' screens adds to the bot's frag turn: the
// same turn (a click that frags, the teleport, the scoreboard's refresh) in
// a world that does not ask for the board, and in one that does, where the
// board's changes are worked out and written as the protocol's lines (what
// the network world does before its socket), with 10 and 1,000 players, in
// the same run. Each frag turn starts with the pace idle, so every one of
// them sends: the board at its full rate.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/fakes.h"
#include "host/bot_host.h"
#include "host/virtual_clock.h"
#include "host/world/pass_through_world.h"
#include "host/world/sandbox_world.h"
#include "host/world/universe_protocol.h"
#include "match/scoreboard.h"
#include "match/world_board_feed.h"
#include "rules/editions.h"

namespace tarnel {
namespace {

using testing::FakeView;

class BoardWorld final : public PassThroughWorld {
 public:
  BoardWorld(WorldSdk& inner, bool asks) : PassThroughWorld(inner), asks_(asks) {}
  uint64_t BoardLink() const override { return asks_ ? 1 : 0; }
  int ShowBoard(const WorldBoard& board) override {
    for (const std::string& line : universe::BoardLines(board, ++id_)) bytes += line.size();
    ++sent;
    return 0;
  }
  std::size_t bytes = 0;
  int64_t sent = 0;

 private:
  bool asks_;
  int64_t id_ = 0;
};

struct Rig {
  Rig(int players, bool asks)
      : board(sandbox, asks), host(board, view, clock, MakeZoneMode(), Settings{}) {
    host.Load();
    view.fragSelected = false;  // a long time limit: no frag ends the match
    view.SetText(Box::Time, "5000");
    for (int i = 0; i < players; ++i) {
      sandbox.Raise(WorldEvent::AvatarAdd, {{attr::kAvatarSession, kFirstSession + i},
                                            {attr::kAvatarName, "Player" + std::to_string(i)}});
    }
    host.PumpNow();
    host.StartGame();
    clock.Advance(5000);
    for (int i = 0; i < players; ++i) host.match().table.SetInPlay(kFirstSession + i, true);
    RequestRefresh(host.match());
    host.PumpNow();
    clock.Advance(1000);
  }

  VirtualClock clock;
  SandboxWorld sandbox{clock};
  BoardWorld board;
  FakeView view;
  BotHost host;
};

void FragTurn(benchmark::State& state, bool asks) {
  const int players = static_cast<int>(state.range(0));
  Rig rig(players, asks);
  int32_t shooter = kFirstSession, victim = kFirstSession + 1;
  for (auto _ : state) {
    state.PauseTiming();
    // The pace's tick passes (sending nothing: the last turn's went at once),
    // and the victim is back in play.
    rig.clock.Advance(kBoardPaceMs);
    rig.host.match().table.SetInPlay(victim, true);
    rig.host.match().table.SetInPlay(shooter, true);
    rig.sandbox.Raise(WorldEvent::AvatarClick, {{attr::kAvatarSession, shooter}, {attr::kClickedSession, victim}});
    state.ResumeTiming();
    rig.host.PumpNow();
    std::swap(shooter, victim);
  }
  if (asks && rig.board.sent < static_cast<int64_t>(state.iterations()))
    state.SkipWithError("a frag turn sent no board");
  state.counters["boards"] = static_cast<double>(rig.board.sent);
  state.counters["bytes_per_board"] =
      rig.board.sent ? static_cast<double>(rig.board.bytes) / static_cast<double>(rig.board.sent) : 0;
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int players : {10, 1000}) b->Arg(players);
}

BENCHMARK_CAPTURE(FragTurn, without_board, false)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FragTurn, with_board, true)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnel

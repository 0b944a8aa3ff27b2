// What the league's journal adds to the console thread's frag turn, against
// the same turn without a league: SQLite (WAL) in each synchronous mode, and
// a real PostgreSQL 15 on a local socket that the bench starts itself; frags
// back to back in one instant, and ten frags a second of play (the pump's
// turns and the clock's ticks between them). The writer's thread commits
// meanwhile, folding what waits, and takes the WAL into the main file every
// two seconds. And the restore of a match of 1,000 players and 10,000 frags,
// players seen again included.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "host/league/league.h"
#include "host/league/league_store.h"
#include "tests/host/league/league_referee.h"
#include "tests/host/league/postgres_server.h"

namespace tarnel {
namespace {

using testing::Referee;
using testing::TempDir;

const char* kModes[] = {"", "OFF", "NORMAL", "FULL", "postgres"};  // "" : no league

testing::PostgresServer* Server() {
  static testing::PostgresServer server;
  static const bool started = server.Start();
  return started ? &server : nullptr;
}

// A live match of range(1) players; each iteration one frag turn, and
// range(2) ms of play after it.
void BM_FragTurn(benchmark::State& state) {
  const std::string mode = kModes[state.range(0)];
  const int players = static_cast<int>(state.range(1));
  const int pace_ms = static_cast<int>(state.range(2));
  TempDir folder("tarnel-league-bench");
  const bool postgres = mode == "postgres";
  std::string where = mode.empty() ? "off" : (folder.path / "league.sqlite").string();
  if (postgres) {
    if (!Server()) {
      state.SkipWithError("no PostgreSQL 15 (Debian: postgresql-15)");
      return;
    }
    where = Server()->Address();
  }
  Referee r(where, "bench-" + std::to_string(players));
  if (!mode.empty() && !postgres) {
    bool set = false;
    if (r.league) r.league->OnStore([&](league::Store& s) { set = !s.SetSynchronous(mode); });
    if (!set) {
      state.SkipWithError("no league");
      return;
    }
  }
  for (int i = 0; i < players; ++i) r.w.Player(1000 + i, "Player " + std::to_string(i));
  r.w.view.SetText(Box::Frag, "30000");
  r.w.host.StartGame();
  r.w.clock.Advance(5000);
  int64_t n = 0;
  for (auto _ : state) {
    if (n % 20000 == 19999) {  // counters stay far below their cap
      state.PauseTiming();
      for (int i = 0; i < players; ++i) r.w.table().SetCounters(1000 + i, 0, 0);
      r.w.host.PumpNow();
      state.ResumeTiming();
    }
    const int shooter = 1000 + static_cast<int>(n % players);
    const int victim = 1000 + static_cast<int>((n / players + 1 + n) % players);
    ++n;
    if (shooter == victim) continue;
    r.Click(shooter, victim);
    if (pace_ms > 0) r.w.clock.Advance(pace_ms);
  }
  if (r.w.match().phase != MatchPhase::Live) state.SkipWithError("the match is not live");
  if (!r.told.empty()) state.SkipWithError(r.told.front().c_str());
  if (r.league) r.league->Flush();
  state.SetLabel(mode.empty() ? "no league"
                 : postgres   ? "PostgreSQL 15, local socket"
                              : "SQLite WAL, synchronous " + mode);
}
BENCHMARK(BM_FragTurn)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {12, 1000}, {0, 100}})
    ->ArgNames({"store", "players", "pace_ms"})
    ->Unit(benchmark::kMicrosecond);

// What one checkpoint costs the writer's thread: two seconds of a busy match
// (20 frag turns) copied from the WAL into the main file and synced.
void BM_Settle(benchmark::State& state) {
  TempDir folder("tarnel-league-bench");
  Referee r((folder.path / "league.sqlite").string());
  if (!r.league) {
    state.SkipWithError("no league");
    return;
  }
  for (int i = 0; i < 12; ++i) r.w.Player(1000 + i, "Player " + std::to_string(i));
  r.w.view.SetText(Box::Frag, "30000");
  r.w.host.StartGame();
  r.w.clock.Advance(5000);
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 20; ++i, ++n) r.Click(1000 + static_cast<int>(n % 12), 1000 + static_cast<int>((n + 5) % 12));
    r.league->Flush();
    state.ResumeTiming();
    // Due at once: the store sees the commits as older than the bound.
    r.league->OnStore([](league::Store& store) {
      store.Settle(0);
      store.Settle(league::kSettleMs);
    });
  }
  if (!r.told.empty()) state.SkipWithError(r.told.front().c_str());
  state.SetLabel("20 frags into the main file, synced");
}
BENCHMARK(BM_Settle)->Unit(benchmark::kMillisecond);

// A league holding a running match of 1,000 players and 10,000 frags; each
// iteration opens it, restores the match and sees every player again.
void BM_Restore(benchmark::State& state) {
  TempDir folder("tarnel-league-bench");
  const std::string file = (folder.path / "league.sqlite").string();
  constexpr int kPlayers = 1000, kFrags = 10000;
  {
    auto opened = league::Store::Open({league::Target::Kind::File, file});
    if (!opened) {
      state.SkipWithError(opened.why().c_str());
      return;
    }
    auto& store = *opened;
    league::MatchRow row;
    row.phase = "live";
    row.startMs = 1;
    row.fragLimit = 50;
    league::MatchChanges m;
    m.id = store->NextMatchId().value_or(0);
    m.row = row;
    for (int i = 0; i < kPlayers; ++i)
      m.players.push_back({{"Player " + std::to_string(i), kFrags / kPlayers, kFrags / kPlayers, true}, 1});
    for (int i = 0; i < kFrags; ++i)
      m.lines.push_back({i + 1, 1, "frag", "Player " + std::to_string(i % kPlayers) + " > someone"});
    if (const Refusal why = store->Write("", "tarnelzone", {m}, {})) {
      state.SkipWithError(why->c_str());
      return;
    }
  }
  for (auto _ : state) {
    Referee r(file);
    if (!r.league || !r.league->Restore(r.w.host)) {
      state.SkipWithError("no restore");
      break;
    }
    for (int i = 0; i < kPlayers; ++i) r.w.Player(2000 + i, "Player " + std::to_string(i), false);
    r.w.host.PumpNow();
    if (r.w.table().Kills(2000 + kPlayers - 1) != kFrags / kPlayers) state.SkipWithError("not restored");
    state.PauseTiming();
    testing::Db(*r.league).SetState(r.league->currentMatch(), "running");
    state.ResumeTiming();
  }
  state.SetLabel("1,000 players, 10,000 frags");
}
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel

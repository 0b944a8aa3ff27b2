// What a far league database costs the match: the program's own parts (the
// network world on the scripted universe server, Qt's timers and event loop,
// the scoreboard page's server, the league) with the league on a real
// PostgreSQL 15 the bench starts itself, behind a proxy that holds every
// chunk D ms each way; against the same without a league, in the same run.
// Two pairs shoot every 300-500 ms from a thread of their own, and a viewer
// asks /state.json every 100 ms from another. Counters, in ms:
// click_p50/click_p95 (a click's line sent to its frag's teleport request
// heard), state_p95 (/state.json asked to answered), commit_p50/commit_p95
// (a turn handed to the league's writer to its commit); an SQLite league
// file beside them. Each run lasts
// TARNEL_LEAGUE_SECONDS (20 unless set). Last, the time a referee takes to
// catch up once its killed server is back.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "bench/delay_proxy.h"
#include "console/console_model.h"
#include "host/bot_host.h"
#include "host/league/league.h"
#include "host/login_sequence.h"
#include "host/qt/program_services.h"
#include "host/qt/qt_timer.h"
#include "host/world/network_world.h"
#include "rules/editions.h"
#include "tests/host/league/league_referee.h"
#include "tests/host/league/postgres_server.h"
#include "tools/fake_universe/fake_universe.h"

namespace tarnel {
namespace {

using Steady = std::chrono::steady_clock;
using nlohmann::json;

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double At(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// One GET of /state.json, start to the end of the answer; -1 on failure.
double AskState(uint16_t port) {
  const auto asked = Steady::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const std::string request = "GET /state.json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[8192];
  // Read to the end of the body its length names.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(n));
    const std::size_t head = answer.find("\r\n\r\n");
    const std::size_t length = answer.find("Content-Length: ");
    if (head != std::string::npos && length != std::string::npos && length < head &&
        answer.size() >= head + 4 + std::stoul(answer.substr(length + 16)))
      break;
  }
  ::close(fd);
  if (answer.rfind("HTTP/1.1 200", 0) != 0) return -1;
  return Ms(Steady::now() - asked);
}

testing::PostgresServer* Server() {
  static testing::PostgresServer server;
  static const bool started = server.Start();
  return started ? &server : nullptr;
}

int Seconds() {
  const char* set = std::getenv("TARNEL_LEAGUE_SECONDS");
  return set ? std::max(2, std::atoi(set)) : 20;
}

// range(0): D in ms; -1 for no league, -2 for an SQLite league file.
void TwoPairsShooting(benchmark::State& state) {
  const int delay = static_cast<int>(state.range(0));
  std::unique_ptr<bench::DelayProxy> proxy;
  std::string arena = "bench-" + std::to_string(delay) + "-" + std::to_string(::getpid());
  Settings settings;
  testing::TempDir folder("tarnel-league-bench");
  if (delay == -2) settings.league = (folder.path / "league.sqlite").string();
  if (delay >= 0) {
    testing::PostgresServer* server = Server();
    if (!server) {
      state.SkipWithError("no PostgreSQL 15 (Debian: postgresql-15)");
      return;
    }
    proxy = std::make_unique<bench::DelayProxy>(server->Socket(), delay);
    settings.league = "postgresql://tarnel@127.0.0.1:" + std::to_string(proxy->Port()) + "/postgres";
    settings.arena = arena;
  }
  testing::FakeUniverse universe;
  settings.universeHost = universe.Address();
  settings.scoreboardPort = FreePort();

  std::mutex mu;
  std::map<int32_t, Steady::time_point> clicked;
  std::vector<double> click_ms, state_ms, commit_ms;
  universe.Respond("teleport", [&](const json& request) {
    const auto now = Steady::now();
    std::lock_guard lock(mu);
    const auto found = clicked.find(request.value("session", 0));
    if (found != clicked.end()) {
      click_ms.push_back(Ms(now - found->second));
      clicked.erase(found);
    }
    return std::vector<std::string>{testing::FakeUniverse::ReplyLine(request, 0)};
  });

  for (auto _ : state) {
    QtTimerFactory timers;
    NetworkWorld world;
    ConsoleModel model;
    SteadyClock steady;
    SystemClock wall;
    BotHost host(world, model, timers, MakeZoneMode(), settings);
    host.Load();
    ProgramServices services(host, model, steady, wall, false);
    if (delay != -1 && !services.league()) {
      state.SkipWithError("the league did not open");
      return;
    }
    std::map<int64_t, Steady::time_point> handed;
    if (league::League* l = services.league()) {
      l->worker().SetHandHook([&](int64_t turn) {
        std::lock_guard lock(mu);
        handed[turn] = Steady::now();
      });
      l->worker().SetCommitHook([&](int64_t last, bool done) {
        if (!done) return;
        const auto now = Steady::now();
        std::lock_guard lock(mu);
        for (auto it = handed.begin(); it != handed.end() && it->first <= last; it = handed.erase(it))
          commit_ms.push_back(Ms(now - it->second));
      });
    }
    LoginEntries entries{"318", "pw", "Ref", "Arena", "0", "0", "0", "0", ""};
    if (host.LogIn(entries)) {
      state.SkipWithError("no log-in");
      return;
    }
    const int32_t first = kFirstSession + 10;
    for (int i = 0; i < 4; ++i)
      universe.SendEvent("AvatarAdd", {{"avatarSession", first + i}, {"avatarName", "Player" + std::to_string(i)},
                                       {"avatarX", 0}, {"avatarZ", 0}});
    const auto Run = [](int ms) {
      QEventLoop loop;
      QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
      loop.exec();
    };
    Run(300);
    // As an operator starts one: a frag limit no run reaches, a small safe
    // zone at the centre, and the start's five seconds.
    for (const auto& [box, text] : {std::pair{Box::Frag, "30000"}, {Box::NWx, "-10"}, {Box::NWz, "10"},
                                    {Box::SEx, "10"}, {Box::SEz, "-10"}})
      model.SetText(box, text);
    host.StartGame();
    Run(5500);
    if (!host.match().state.fieldOpen) {
      state.SkipWithError("the match did not open");
      return;
    }

    std::atomic<bool> stop{false};
    int clicks = 0;
    std::thread shooters([&] {
      std::mt19937 random(static_cast<unsigned>(delay + 100));
      Steady::time_point next[2] = {Steady::now() + std::chrono::milliseconds(100),
                                    Steady::now() + std::chrono::milliseconds(250)};
      int shots[2] = {0, 0};
      while (!stop) {
        const int p = next[0] <= next[1] ? 0 : 1;
        std::this_thread::sleep_until(next[p]);
        if (stop) break;
        const int32_t a = first + 2 * p, b = a + 1;
        const int32_t shooter = shots[p] % 2 ? b : a, victim = shots[p] % 2 ? a : b;
        ++shots[p];
        // Both walk out of the safe zone, then the shot: one write, so the
        // server's socket holds nothing back.
        std::string lines;
        for (int32_t s : {a, b})
          lines += testing::FakeUniverse::EventLine(
                       "AvatarChange", {{"avatarSession", s}, {"avatarName", "Player" + std::to_string(s - first)},
                                        {"avatarX", 3000}, {"avatarZ", 3000}, {"teleports", universe.Teleports(s)}}) +
                   "\n";
        lines += testing::FakeUniverse::EventLine("AvatarClick", {{"avatarSession", shooter}, {"clickedSession", victim}}) + "\n";
        {
          std::lock_guard lock(mu);
          clicked[victim] = Steady::now();
        }
        universe.SendBytes(lines);
        ++clicks;
        next[p] = Steady::now() + std::chrono::milliseconds(300 + random() % 201);
      }
    });
    std::thread viewer([&] {
      while (!stop) {
        const double took = AskState(static_cast<uint16_t>(settings.scoreboardPort));
        if (took >= 0) {
          std::lock_guard lock(mu);
          state_ms.push_back(took);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    Run(Seconds() * 1000);
    stop = true;
    shooters.join();
    viewer.join();
    Run(500);
    if (league::League* l = services.league()) {
      l->Flush();
      l->worker().SetHandHook(nullptr);
      l->worker().SetCommitHook(nullptr);
    }
    std::lock_guard lock(mu);
    state.counters["clicks"] = clicks;
    state.counters["teleports"] = static_cast<double>(click_ms.size());
    if (click_ms.size() * 10 < static_cast<std::size_t>(clicks) * 9) state.SkipWithError("clicks went unanswered");
  }
  std::lock_guard lock(mu);
  state.counters["click_p50"] = At(click_ms, 0.5);
  state.counters["click_p95"] = At(click_ms, 0.95);
  state.counters["state_p95"] = At(state_ms, 0.95);
  state.counters["states"] = static_cast<double>(state_ms.size());
  if (delay != -1) {
    state.counters["commit_p50"] = At(commit_ms, 0.5);
    state.counters["commit_p95"] = At(commit_ms, 0.95);
    state.counters["commits"] = static_cast<double>(commit_ms.size());
  }
  state.SetLabel(delay == -1   ? "no league"
                 : delay == -2 ? "SQLite file"
                               : "PostgreSQL, D = " + std::to_string(delay) + " ms each way");
}
BENCHMARK(TwoPairsShooting)
    ->Arg(-1)
    ->Arg(-2)
    ->Arg(0)
    ->Arg(5)
    ->Arg(10)
    ->Arg(25)
    ->ArgName("delay_ms")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// A referee on the sandbox shooting every 50 ms into the bench's PostgreSQL
// on its local socket; the server is killed (all its processes at once) for
// range(0) seconds mid-match and started again. catch_up_s: from the server
// taking connections again to the league holding every frag the referee
// counted (the shooting stops 1 s after the return).
void CatchUpAfterOutage(benchmark::State& state) {
  testing::PostgresServer* server = Server();
  if (!server) {
    state.SkipWithError("no PostgreSQL 15 (Debian: postgresql-15)");
    return;
  }
  const std::string arena = "outage-" + std::to_string(state.range(0)) + "-" + std::to_string(::getpid());
  for (auto _ : state) {
    testing::Referee r(server->Address(), arena);
    if (!r.league) {
      state.SkipWithError("the league did not open");
      return;
    }
    r.w.Player(1000, "Ann");
    r.w.Player(1001, "Bob");
    r.w.view.SetText(Box::Frag, "30000");
    r.w.host.StartGame();
    r.w.clock.Advance(5000);
    int frags = 0;
    const auto shoot_for = [&](std::chrono::milliseconds span) {
      for (const auto end = Steady::now() + span; Steady::now() < end; ++frags) {
        r.Click(frags % 2 ? 1001 : 1000, frags % 2 ? 1000 : 1001);
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    };
    shoot_for(std::chrono::milliseconds(1000));
    server->Kill();
    shoot_for(std::chrono::seconds(state.range(0)));
    if (!server->Run()) {
      state.SkipWithError("the server did not start again");
      return;
    }
    const auto back = Steady::now();
    shoot_for(std::chrono::milliseconds(1000));
    auto opened = league::Store::Open(server->Target());
    std::unique_ptr<league::Store> reader = opened ? std::move(*opened) : nullptr;
    double took = -1;
    while (reader && Steady::now() < back + std::chrono::seconds(60)) {
      int kills = -1;
      const auto running = reader->Running(arena, "tarnelzone");
      if (running.size() == 1)
        if (const auto m = reader->Load(running[0].id)) {
          kills = 0;
          for (const auto& p : m->players) kills += p.kills;
        }
      if (kills == frags) {
        took = std::chrono::duration<double>(Steady::now() - back).count();
        break;
      }
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (took < 0) state.SkipWithError("not caught up within 60 s");
    state.counters["catch_up_s"] = took;
    r.league->Flush();
    state.counters["told"] = static_cast<double>(r.told.size());
  }
}
BENCHMARK(CatchUpAfterOutage)->Arg(4)->Arg(12)->ArgName("outage_s")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tarnel

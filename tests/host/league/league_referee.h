// A referee on the sandbox world keeping a league, for the league's tests.
#pragma once

#include <stdlib.h>

#include <QCoreApplication>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/league/league.h"
#include "rules/editions.h"
#include "tests/support/match_world.h"

namespace tarnel::league {
// A player's figures as a failing check shows them.
inline void PrintTo(const PlayerFigures& p, std::ostream* out) {
  *out << p.name << " " << p.kills << "/" << p.deaths << (p.inPlay ? " in play" : "")
       << (p.played ? " played" : "");
}
}  // namespace tarnel::league

namespace tarnel::testing {

// A folder of its own under the temporary one, removed with all it holds.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tarnel-league") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

// A referee on the sandbox world, with the league the settings name.
struct Referee {
  explicit Referee(const std::string& where, const std::string& arena = "",
                   std::vector<std::string> teams = {})
      : settings(Make(where, arena)), w(MakeZoneMode(), WithTeams(std::move(teams))) {
    league = league::OpenLeague(w.match(), settings, false, w.clock,
                                [this](const std::string& line) { told.push_back(line); });
    if (league) w.host.AddWatcher(league.get());
  }
  ~Referee() {
    if (league) w.host.RemoveWatcher(league.get());
  }
  static Settings WithTeams(std::vector<std::string> teams) {
    Settings s;
    s.teams = std::move(teams);
    return s;
  }
  static Settings Make(const std::string& where, const std::string& arena) {
    Settings s;
    s.league = where;
    s.arena = arena;
    return s;
  }
  // Both come (back) into play first, as the edition's rules let them.
  void Click(int32_t shooter, int32_t victim) {
    w.table().SetInPlay(shooter, true);
    w.table().SetInPlay(victim, true);
    w.world.Raise(WorldEvent::AvatarClick,
                  {{attr::kAvatarSession, shooter}, {attr::kClickedSession, victim}});
    w.host.PumpNow();
  }
  // Answers that wait for the league's read are in before this returns.
  void Whisper(int32_t session, const std::string& name, const std::string& text) {
    w.world.Raise(WorldEvent::Chat, {{attr::kChatMessage, text}, {attr::kAvatarName, name},
                                     {attr::kChatType, 2}, {attr::kChatSession, session}});
    w.host.PumpNow();
    if (league) league->Flush();
  }
  // /league.json, once all handed is committed.
  std::string Json(const std::string& player) {
    std::string out;
    league->Flush();
    league->AskJson(player, [&out](bool, const std::optional<std::string>& json) { out = json.value_or(""); });
    league->Flush();
    return out;
  }
  // The match being written, once all handed is committed.
  int64_t Current() {
    league->Flush();
    return league->currentMatch();
  }
  std::map<std::string, std::pair<int, int>> Counters() {
    std::map<std::string, std::pair<int, int>> out;
    for (int32_t s : w.table().Touched())
      if (!w.table().Name(s).empty()) out[w.table().Name(s)] = {w.table().Kills(s), w.table().Deaths(s)};
    return out;
  }

  Settings settings;
  MatchWorld w;
  std::vector<std::string> told;
  std::unique_ptr<league::League> league;
};

// The league's store as the writer sees it once all handed is committed:
// each call runs on the writer's connection.
class Db {
 public:
  explicit Db(league::League& league) : league_(league) {}
  template <class F>
  auto On(F f) {
    league_.Flush();
    std::optional<decltype(f(std::declval<league::Store&>()))> out;
    league_.OnStore([&](league::Store& s) { out.emplace(f(s)); });
    return std::move(out.value());
  }
  auto LastMatches(int n) { return On([&](league::Store& s) { return s.LastMatches(n); }); }
  auto Load(int64_t id) { return On([&](league::Store& s) { return s.Load(id); }); }
  auto Events(int64_t id, const std::string& kind) {
    return On([&](league::Store& s) { return s.Events(id, kind); });
  }
  auto CareerOf(const std::string& name) { return On([&](league::Store& s) { return s.CareerOf(name); }); }
  auto History(const std::string& name, int n) {
    return On([&](league::Store& s) { return s.History(name, n); });
  }
  auto Running(const std::string& arena, const std::string& program) {
    return On([&](league::Store& s) { return s.Running(arena, program); });
  }
  bool SetState(int64_t id, const std::string& state) {
    return !On([&](league::Store& s) { return s.SetState(id, state); });
  }

 private:
  league::League& league_;
};

// A match left running in the league at file: Ann frags Bob twice, then the
// program is gone.
inline void LeaveAMatchRunning(const std::string& file) {
  Referee r(file);
  r.w.Player(1000, "Ann");
  r.w.Player(1001, "Bob");
  r.w.view.SetText(Box::Frag, "7");
  r.w.host.StartGame();
  r.w.clock.Advance(5000);
  r.Click(1000, 1001);
  r.Click(1000, 1001);
}

// Qt's SQL drivers are plugins: an application object finds them.
inline void EnsureCoreApplication() {
  static int argc = 1;
  static char name[] = "league_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

}  // namespace tarnel::testing

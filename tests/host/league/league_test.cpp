// The league on SQLite: a match recorded and read back, a killed referee
// restored to exactly what its journal had committed, and the databases it
// must refuse without harming them.
#include "host/league/league.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <chrono>
#include <sstream>
#include <atomic>
#include <cstdio>
#include <tuple>

#include "host/league/league_json.h"
#include "host/match_records.h"
#include "match/match_control.h"
#include "match/ports/display_text.h"
#include "rules/editions.h"
#include "tests/host/league/league_referee.h"

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LeagueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureCoreApplication(); }
  std::string File(const std::string& name = "league.sqlite") { return (dir.path / name).string(); }
  TempDir dir;
};

// The scripted match: every step ends in a turn of its own.
constexpr const char* kNames[] = {"Ann", "Bob", "Zoë 🎯"};
void Step(Referee& r, int step) {
  MatchWorld& w = r.w;
  switch (step) {
    case 0:
      for (int i = 0; i < 3; ++i) w.Player(1000 + i, kNames[i]);
      w.view.SetText(Box::Frag, "9");
      w.host.PumpNow();
      break;
    case 1: w.host.StartGame(); break;
    case 2: w.clock.Advance(5000); break;  // "Open Fire!"
    case 3: r.Click(1000, 1001); break;
    case 4: r.Click(1001, 1002); break;
    case 5: w.clock.Advance(w.host.mode().MatchClockMs()); break;
    case 6: r.Click(1000, 1002); break;
    case 7: w.host.PauseGame(); break;
    case 8: w.host.ResumeGame(); break;
    case 9: r.Click(1002, 1000); break;
    case 10: r.Click(1000, 1001); break;
  }
}
constexpr int kSteps = 11;

TEST_F(LeagueTest, PracticeMatchIsRecordedAndReadBack) {
  Referee r(File(), "north");
  ASSERT_TRUE(r.league) << (r.told.empty() ? "" : r.told[0]);
  // The records file beside it comes from the league: the same line a
  // records watcher writes on its own.
  MatchRecords alone(r.w.match(), File("alone.jsonl"), r.w.clock, [](const std::string&) {});
  MatchRecords exported(r.w.match(), File("export.jsonl"), r.w.clock, [](const std::string&) {});
  r.w.host.AddWatcher(&alone);
  r.league->SetExport([&](const std::string& line) { exported.Append(line); });
  for (int i = 0; i < kSteps; ++i) Step(r, i);
  r.w.host.EndGame();
  r.league->Flush();
  r.w.host.RemoveWatcher(&alone);
  EXPECT_EQ(Bytes(File("export.jsonl")), Bytes(File("alone.jsonl")));
  EXPECT_NE(Bytes(File("export.jsonl")).find("\"ending\":\"end game\""), std::string::npos);

  const auto matches = Db(*r.league).LastMatches(5);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].arena, "north");
  EXPECT_EQ(matches[0].row.state, "ended");
  EXPECT_EQ(matches[0].row.winner, "Ann");
  ASSERT_EQ(matches[0].players.size(), 3u);
  EXPECT_EQ(matches[0].players[0], (league::PlayerFigures{"Ann", 3, 1, true, true}));
  // The journal's lines, in the order they happened.
  Db store(*r.league);
  const int64_t id = matches[0].id;
  EXPECT_EQ(store.Events(id, "named"), (std::vector<std::string>{"Ann", "Bob", "Zoë 🎯"}));
  EXPECT_EQ(store.Events(id, "start"), std::vector<std::string>{"frag limit 9"});
  EXPECT_EQ(store.Events(id, "frag").size(), 5u);
  EXPECT_EQ(store.Events(id, "phase"),
            (std::vector<std::string>{"starting", "live", "paused", "live", "over"}));
  EXPECT_EQ(store.Events(id, "end"), std::vector<std::string>{"end game"});

  const auto json = nlohmann::json::parse(r.Json("Zoë 🎯"));
  EXPECT_EQ(json["leaderboard"][0]["name"], "Ann");
  EXPECT_EQ(json["leaderboard"][0]["kvd"], "3");
  EXPECT_EQ(json["matches"][0]["standings"][1]["name"], "Bob");
  EXPECT_EQ(json["player"]["career"]["kills"], 1);
  EXPECT_EQ(json["player"]["history"].size(), 1u);

  r.w.TakeSent();
  r.Whisper(1000, "Ann", "stats");
  const auto sent = r.w.TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("Ann: 1 match, 1 win, 3 kills, 1 death, KVD 3, best match 3 kills, last seen 1970-01-01."),
            std::string::npos)
      << sent[0];
  r.Whisper(1000, "Ann", "stats please");
  EXPECT_TRUE(r.w.TakeSent().empty());
  EXPECT_TRUE(r.told.empty());
}

TEST_F(LeagueTest, TeamsAreKeptPerMatchAndTheirWinsCountForEveryMember) {
  Referee r(File(), "", {"Red", "Blue"});
  ASSERT_TRUE(r.league);
  const char* names[] = {"Ann", "Bob", "Cleo", "Dan"};
  for (int i = 0; i < 4; ++i) r.w.Player(1000 + i, names[i]);
  r.w.host.PumpNow();
  r.Whisper(1000, "Ann", "join Red");
  r.Whisper(1001, "Bob", "join Red");
  r.Whisper(1002, "Cleo", "join blue");
  // Dan is put on the smaller team by Start Game.
  r.w.host.StartGame();
  r.w.clock.Advance(5000);
  r.Click(1000, 1002);
  r.Click(1003, 1001);
  r.Click(1001, 1003);
  r.w.host.EndGame();  // Red 2, Blue 1

  // A second match, level: a draw, nobody's win.
  r.w.host.NewGame();
  r.w.host.StartGame();
  r.w.clock.Advance(5000);
  r.Click(1000, 1002);
  r.Click(1002, 1000);
  r.w.host.EndGame();

  Db store(*r.league);
  const auto matches = store.LastMatches(5);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[1].row.winningTeam, "Red");
  EXPECT_EQ(matches[1].row.winner, "");
  EXPECT_EQ(matches[0].row.winningTeam, "");
  std::map<std::string, std::string> team_of;
  for (const league::PlayerFigures& p : matches[1].players) team_of[p.name] = p.team;
  EXPECT_EQ(team_of, (std::map<std::string, std::string>{
                         {"Ann", "Red"}, {"Bob", "Red"}, {"Cleo", "Blue"}, {"Dan", "Blue"}}));
  for (const auto& [name, wins] : std::map<std::string, int>{{"Ann", 1}, {"Bob", 1}, {"Cleo", 0}}) {
    const auto career = store.CareerOf(name);
    ASSERT_TRUE(career) << name;
    EXPECT_EQ(career->wins, wins) << name;
  }
  const auto history = store.History("Bob", 5);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_FALSE(history[0].won);
  EXPECT_TRUE(history[1].won);
}

TEST_F(LeagueTest, ALeagueOfTheFirstSchemaGainsTheTeamColumns) {
  {
    Referee r(File());
    ASSERT_TRUE(r.league);
  }
  // The first schema, as an older program left it.
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "old");
    db.setDatabaseName(QString::fromStdString(File()));
    ASSERT_TRUE(db.open());
    for (const char* sql : {"ALTER TABLE league_players DROP COLUMN team",
                            "ALTER TABLE league_players DROP COLUMN played",
                            "ALTER TABLE league_matches DROP COLUMN winning_team",
                            "UPDATE league_meta SET value = '1' WHERE name = 'schema'"})
      ASSERT_TRUE(QSqlQuery(db).exec(sql)) << sql;
    db.close();
  }
  QSqlDatabase::removeDatabase("old");
  Referee r(File(), "", {"Red", "Blue"});
  ASSERT_TRUE(r.league) << (r.told.empty() ? "" : r.told[0]);
  r.w.Player(1000, "Ann");
  r.w.Player(1001, "Bob");
  r.w.host.PumpNow();
  r.w.host.StartGame();
  r.w.clock.Advance(5000);
  r.Click(1000, 1001);
  r.w.host.EndGame();
  const auto matches = Db(*r.league).LastMatches(1);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].row.winningTeam, "Red");
  EXPECT_EQ(Db(*r.league).CareerOf("Ann")->wins, 1);
}

TEST_F(LeagueTest, NothingIsStoredUnlessAsked) {
  for (const char* value : {"", "off"}) {
    Settings s;
    if (*value) s.league = value;
    MatchWorld w{MakeZoneMode()};
    std::vector<std::string> told;
    EXPECT_FALSE(league::OpenLeague(w.match(), s, false, w.clock,
                                    [&](const std::string& l) { told.push_back(l); }));
    EXPECT_TRUE(told.empty());
  }
  Settings unset;
  EXPECT_EQ(league::ChooseTarget(unset, true).kind, league::Target::Kind::File);
  EXPECT_EQ(league::ChooseTarget(unset, false).kind, league::Target::Kind::Off);
  Settings pg;
  pg.league = "postgresql://tarnel:secret@db.example/league";
  EXPECT_EQ(league::ChooseTarget(pg, false).kind, league::Target::Kind::Postgres);
  EXPECT_EQ(league::Shown(league::ChooseTarget(pg, false)).find("secret"), std::string::npos);
}

// What the match holds after the script's first steps, refereed without a league.
struct Expected {
  std::map<std::string, std::pair<int, int>> counters;
  int clockTicks = 0;
  bool started = false;
};
Expected ReplayTo(int steps) {
  Referee plain("off");
  for (int i = 0; i < steps; ++i) Step(plain, i);
  return {plain.Counters(), plain.w.state().clockTicks, plain.w.match().phase != MatchPhase::Waiting};
}

struct KillPoint {
  int step;       // the step during or after which the process dies
  int statement;  // 0: after the step; n: at the writer's n-th statement from the step's
                  // start; -1: at a random moment, the writer slowed down
};

// What a killed child had told through its pipe: the turns handed by each
// step's end, the last turn committed by the writer, and one it was about
// to commit (which may or may not have been kept).
struct Told {
  std::vector<int64_t> stepEnds;
  int64_t committed = 0, committing = 0;
};
Told ReadTold(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  Told told;
  std::istringstream lines(text);
  char kind = 0;
  long long value = 0;
  while (lines >> kind >> value) {
    if (kind == 's') told.stepEnds.push_back(value);
    if (kind == 'b') told.committing = value;
    if (kind == 'c') told.committed = value;
  }
  return told;
}

void ChildReferee(const std::string& file, const KillPoint& point, int out) {
  Referee r(file);
  if (!r.league) _exit(3);
  const auto say = [out](char kind, long long value) {
    char line[32];
    const int n = std::snprintf(line, sizeof line, "%c %lld\n", kind, value);
    (void)!write(out, line, static_cast<std::size_t>(n));
  };
  r.league->worker().SetCommitHook([say](int64_t turn, bool done) { say(done ? 'c' : 'b', turn); });
  static std::atomic<int> left{0};
  const bool slow = point.statement < 0;
  r.league->OnStore([slow](league::Store& s) {
    s.SetStatementHook([slow] {
      if (slow) usleep(300);
      if (left.fetch_sub(1) == 1) raise(SIGKILL);
    });
  });
  const int last = slow ? kSteps - 1 : point.step;
  for (int i = 0; i <= last; ++i) {
    if (i == point.step && point.statement > 0) left = point.statement;
    Step(r, i);
    say('s', r.league->turnsHanded());
    if (slow) usleep(1500);
  }
  if (slow) pause();
  raise(SIGKILL);
}

TEST_F(LeagueTest, KilledRefereeRestoresExactlyWhatTheWriterCommitted) {
  std::vector<KillPoint> points = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {3, 0}, {3, 1}, {3, 2},
                                   {5, 0}, {6, 2}, {7, 0}, {8, 1}, {9, 0}, {10, 0}, {10, 3}};
  std::mt19937 random(27);
  for (int i = 0; i < 8; ++i) points.push_back({10000 + static_cast<int>(random() % 30000), -1});
  for (const KillPoint& point : points) {
    SCOPED_TRACE("step " + std::to_string(point.step) + " statement " + std::to_string(point.statement));
    const std::string file = File("crash-" + std::to_string(point.step) + "-" +
                                  std::to_string(point.statement) + ".sqlite");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      ChildReferee(file, point, fds[1]);
    }
    close(fds[1]);
    if (point.statement < 0) {
      usleep(static_cast<useconds_t>(point.step));  // microseconds into the match
      kill(child, SIGKILL);
    }
    const Told told = ReadTold(fds[0]);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // The match as it stood after the last turn the writer committed; or,
    // killed inside that commit, after the turn it was committing.
    const auto at_turn = [&](int64_t turn) -> std::optional<Expected> {
      if (turn == 0) return ReplayTo(0);
      for (int k = static_cast<int>(told.stepEnds.size()) - 1; k >= 0; --k)
        if (told.stepEnds[static_cast<std::size_t>(k)] == turn) return ReplayTo(k + 1);
      return std::nullopt;  // a turn inside a step: every step is one turn here
    };
    std::vector<Expected> may;
    for (int64_t turn : {told.committed, told.committing}) {
      if (turn < told.committed) continue;
      const auto e = at_turn(turn);
      ASSERT_TRUE(e) << "turn " << turn << " ends no step";
      may.push_back(*e);
    }
    Referee again(file);
    ASSERT_TRUE(again.league) << (again.told.empty() ? "" : again.told[0]);
    if (!again.league->Unfinished()) {
      EXPECT_TRUE(std::any_of(may.begin(), may.end(), [](const Expected& e) { return !e.started; }));
      continue;
    }
    EXPECT_NE(again.league->Unfinished()->find("did not end"), std::string::npos);
    ASSERT_TRUE(again.league->Restore(again.w.host));
    EXPECT_EQ(again.w.match().phase, MatchPhase::Paused);
    EXPECT_FALSE(again.w.state().firing);
    EXPECT_EQ(again.w.state().fragLimit, 9);
    EXPECT_EQ(again.w.view.Text(Box::Frag), "9");
    // The players come back under new sessions, matched by name.
    for (int i = 0; i < 3; ++i) again.w.Player(2000 + i, kNames[i], false);
    again.w.host.PumpNow();
    const auto found = std::find_if(may.begin(), may.end(), [&](const Expected& e) {
      return e.started && e.counters == again.Counters() && e.clockTicks == again.w.state().clockTicks;
    });
    ASSERT_NE(found, may.end()) << "committed through turn " << told.committed << ", committing "
                                << told.committing;

    // The journal's frags and the counters agree: none counted twice.
    const int64_t id = again.Current();
    again.w.host.ResumeGame();
    again.Click(2000, 2001);
    const auto row = Db(*again.league).Load(id);
    ASSERT_TRUE(row);
    int kills = 0;
    for (const auto& p : row->players) kills += p.kills;
    EXPECT_EQ(static_cast<std::size_t>(kills), Db(*again.league).Events(id, "frag").size());
    EXPECT_EQ(again.Counters()["Ann"].first, found->counters.at("Ann").first + 1);
    EXPECT_TRUE(again.told.empty());
  }
}

// The page's frag list comes back with the match: its newest frags, oldest
// first, from the journal.
TEST_F(LeagueTest, ARestoredMatchGivesBackItsNewestFrags) {
  const std::string file = File();
  {
    Referee r(file);
    for (int i = 0; i < kSteps; ++i) Step(r, i);
  }
  Referee again(file);
  EXPECT_TRUE(again.league->RecentFrags(10).empty()) << "nothing before the restore";
  ASSERT_TRUE(again.league->Restore(again.w.host));
  using Frags = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(again.league->RecentFrags(3),
            (Frags{{"Ann", "Zoë 🎯"}, {"Zoë 🎯", "Ann"}, {"Ann", "Bob"}}));
  EXPECT_EQ(again.league->RecentFrags(10).size(), 5u);
}

TEST_F(LeagueTest, DeclinedRestoreIsKeptAsInterrupted) {
  const std::string file = File();
  int64_t first = 0;
  {
    Referee r(file);
    for (int i = 0; i < 6; ++i) Step(r, i);
    first = r.Current();
  }  // the program goes without the match ending
  {
    Referee r(file);
    ASSERT_TRUE(r.league->Unfinished());
    r.league->Decline();
    EXPECT_FALSE(r.league->Unfinished());
    for (int i = 0; i < kSteps; ++i) Step(r, i);
    r.w.host.EndGame();
  }
  Referee r(file);
  EXPECT_FALSE(r.league->Unfinished());
  const auto kept = Db(*r.league).Load(first);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->row.state, "interrupted");
  EXPECT_EQ(kept->players.size(), 3u);
  // Careers count the match that ended, not the interrupted one.
  const auto ann = Db(*r.league).CareerOf("Ann");
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->matches, 1);
  EXPECT_EQ(ann->kills, 3);
}

TEST_F(LeagueTest, TheOfferWaitsForItsAnswerUntilAMatchBegins) {
  const std::string file = File();
  int64_t first = 0;
  {
    Referee r(file);
    for (int i = 0; i < 5; ++i) Step(r, i);
    first = r.Current();
  }
  // Players arriving and named, a limit typed: none of that answers it.
  const auto arrive = [](Referee& r) {
    for (int i = 0; i < 3; ++i) r.w.Player(2000 + i, kNames[i], false);
    r.w.view.SetText(Box::Frag, "30");
    r.w.host.PumpNow();
    r.w.host.PumpNow();
  };
  for (const bool restore : {true, false}) {
    Referee r(file);
    int gone = 0;
    r.league->WhenOfferGone([&gone] { ++gone; });
    arrive(r);
    ASSERT_TRUE(r.league->Unfinished()) << restore;
    EXPECT_EQ(gone, 0);
    if (restore) {
      // Answered after they came: they have their counters back at once.
      ASSERT_TRUE(r.league->Restore(r.w.host));
      r.w.host.PumpNow();
      EXPECT_EQ(r.Counters(), (std::map<std::string, std::pair<int, int>>{
                                  {"Ann", {1, 0}}, {"Bob", {1, 1}}, {kNames[2], {0, 1}}}));
      EXPECT_EQ(r.Current(), first);
    } else {
      // A match begun while it waits keeps it as interrupted.
      r.w.host.StartGame();
      r.w.host.PumpNow();
      EXPECT_FALSE(r.league->Unfinished());
      EXPECT_NE(r.Current(), first);
      EXPECT_EQ(Db(*r.league).Load(first)->row.state, "interrupted");
    }
    EXPECT_EQ(gone, 1);
  }  // each run goes without its match ending
}

TEST_F(LeagueTest, NewGameMidMatchLeavesThatMatchAsItStood) {
  Referee r(File());
  for (int i = 0; i < 7; ++i) Step(r, i);
  const int64_t first = r.Current();
  r.w.host.NewGame();
  for (int i = 0; i < 3; ++i) r.w.Player(1000 + i, kNames[i]);
  r.w.host.StartGame();
  r.w.clock.Advance(5000);
  r.Click(1001, 1000);
  EXPECT_NE(r.Current(), first);
  const auto old = Db(*r.league).Load(first);
  EXPECT_EQ(old->row.state, "abandoned");
  EXPECT_EQ(old->players[0], (league::PlayerFigures{"Ann", 2, 0, true, true}));
  const auto now = Db(*r.league).Load(r.Current());
  EXPECT_EQ(now->players[0], (league::PlayerFigures{"Bob", 1, 0, true, true}));
}

TEST_F(LeagueTest, AnyNameIsStoredAndShownAsText) {
  const std::vector<std::string> names = {
      "<img src=x onerror=alert(1)>", "Robert'); DROP TABLE league_players;--", "אבי‏",
      "名前", "e\xCC\x81", "\"quoted\" \\ back", "🎯🎯"};
  Referee r(File());
  for (std::size_t i = 0; i < names.size(); ++i) r.w.Player(1000 + static_cast<int>(i), names[i]);
  r.w.host.StartGame();
  r.w.clock.Advance(5000);
  r.Click(1000, 1001);
  r.w.host.EndGame();
  const auto json = nlohmann::json::parse(r.Json(names[1]));
  std::vector<std::string> stored;
  for (const auto& row : json["matches"][0]["standings"]) stored.push_back(row["name"]);
  std::sort(stored.begin(), stored.end());
  // Kept as sent, shown as the scoreboard shows them (the mark that turns
  // the Hebrew name's direction is not passed on).
  std::vector<std::string> want;
  for (const std::string& name : names) want.push_back(DisplayLine(name));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(stored, want);
  EXPECT_NE(std::find(want.begin(), want.end(), "אבי\xEF\xBF\xBD"), want.end());
  EXPECT_EQ(json["player"]["name"], names[1]);
  EXPECT_EQ(json["player"]["career"]["deaths"], 1);
}

// --- databases the league refuses ------------------------------------------

// Runs fn in a child process (as nobody, or with a file size limit) and
// returns what it told.
std::string InChild(const std::function<std::string()>& fn) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    const std::string out = fn();
    (void)!write(pipe_fds[1], out.data(), out.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return out;
}

// Opens the league, then referees a frag: what was told, and whether the frag counted.
std::string RefereeOn(const std::string& file) {
  Referee r(file);
  r.w.Player(1000, "Ann");
  r.w.Player(1001, "Bob");
  r.w.host.StartGame();
  r.w.clock.Advance(5000);
  r.Click(1000, 1001);
  r.Click(1000, 1001);
  std::string out = r.league ? "league on|" : "league off|";
  out += std::to_string(r.w.table().Kills(1000)) + "|" + std::to_string(r.told.size()) + "|";
  for (const std::string& line : r.told) out += line + "\n";
  return out;
}

// RefereeOn in a program started afresh rather than forked: a fork taken
// while this process's league writer runs may copy a lock that thread held,
// and the child then waits on it for ever.
std::string RefereeStartedAfresh(const std::string& file, const std::string& told) {
  const std::string league_env = "TARNEL_TEST_REFEREE_ON=" + file;
  const std::string told_env = "TARNEL_TEST_REFEREE_TOLD=" + told;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(league_env.c_str()));
  env.push_back(const_cast<char*>(told_env.c_str()));
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char all[] = "--gtest_also_run_disabled_tests";
  char only[] = "--gtest_filter=LeagueChild.DISABLED_RefereeOn";
  char* argv[] = {self, all, only, nullptr};
  posix_spawn_file_actions_t quiet;  // its test report is not this one's
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, self, &quiet, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return "spawn failed";
  int status = 0;
  waitpid(child, &status, 0);
  std::ifstream in(told);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void MakeLeague(const std::string& file) {
  Referee r(file);
  for (int i = 0; i < kSteps; ++i) Step(r, i);
  r.w.host.EndGame();
}

void Sql(const std::string& file, const std::vector<std::string>& statements) {
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "setup");
    db.setDatabaseName(QString::fromStdString(file));
    ASSERT_TRUE(db.open());
    for (const std::string& s : statements) ASSERT_TRUE(QSqlQuery(db).exec(QString::fromStdString(s))) << s;
    db.close();
  }
  QSqlDatabase::removeDatabase("setup");
}

// Every entry of a folder and what it holds: a link as where it points.
std::map<std::string, std::string> Listing(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (e.is_symlink()) entries[name] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file()) entries[name] = Bytes(e.path());
    else entries[name] = "(not a file)";
  }
  return entries;
}

constexpr uid_t kNobody = 65534;
void Chown(const std::string& file) { ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0) << file; }

// A referee of another process holding the league at file until it goes.
class Holder {
 public:
  explicit Holder(const std::string& file) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(go[1]);
      {
        Referee r(file);
        (void)!write(ready[1], r.league ? "y" : "n", 1);
        char c;
        (void)!read(go[0], &c, 1);
      }  // gone as a program ends: the league closed
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    go_ = go[1];
    char c = 0;
    holds_ = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  ~Holder() {
    if (pid_ <= 0) return;
    close(go_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  bool holds() const { return holds_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool holds_ = false;
};

struct Hostile {
  const char* name;
  std::function<void(const std::string& file)> prepare;
  std::function<std::string(const std::string& file)> run;  // defaults to RefereeOn here
  const char* told;  // in the one line told
  bool off = true;   // the league is off for the run
  bool byOthers = false;  // another referee writes it meanwhile: only no file may be added
};

TEST_F(LeagueTest, BadDatabasesAreRefusedAndLeftAlone) {
  const auto as_nobody = [](const std::string& file) {
    return InChild([file] {
      if (setgid(65534) != 0 || setuid(65534) != 0) return std::string("setuid failed");
      return RefereeOn(file);
    });
  };
  const Hostile cases[] = {
      {"not a database", [](const std::string& f) { std::ofstream(f) << std::string(4096, 'x'); },
       nullptr, "is not a readable SQLite database"},
      {"damaged pages",
       [](const std::string& f) {
         MakeLeague(f);
         Sql(f, {"PRAGMA journal_mode = DELETE"});
         std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
         io.seekp(4096);
         io << std::string(64, '\x7f');
       },
       nullptr, "SQLite database"},
      {"another program's file", [](const std::string& f) { Sql(f, {"CREATE TABLE notes (t TEXT)"}); },
       nullptr, "holds another program's tables"},
      {"newer schema",
       [](const std::string& f) {
         MakeLeague(f);
         Sql(f, {"UPDATE league_meta SET value = '99' WHERE name = 'schema'"});
       },
       nullptr, "was written by a newer tarnel (league schema 99; this program knows up to 3)"},
      {"a directory", [](const std::string& f) { fs::create_directory(f); }, nullptr,
       "is a directory, not a regular file"},
      {"another user's league", [](const std::string& f) { MakeLeague(f), Chown(f); }, nullptr,
       "belongs to another user (uid 65534)"},
      // As root, a link must not lead the league into another user's file.
      {"a link to another user's empty file",
       [](const std::string& f) {
         const std::string other = fs::path(f).parent_path() / "notes";
         std::ofstream{other};
         Chown(other);
         fs::create_symlink(other, f);
       },
       nullptr, "belongs to another user (uid 65534)"},
      {"a link to nothing",
       [](const std::string& f) { fs::create_symlink(fs::path(f).parent_path() / "elsewhere", f); },
       nullptr, "is a symbolic link to a file that does not exist; the league makes no file there"},
      {"a -wal that links elsewhere",
       [](const std::string& f) {
         MakeLeague(f);
         std::ofstream{fs::path(f).parent_path() / "notes"};
         fs::create_symlink(fs::path(f).parent_path() / "notes", f + "-wal");
       },
       nullptr, "has a -wal file that is a symbolic link, not a regular file"},
      {"held by another referee", MakeLeague,
       [](const std::string& f) {
         Holder holder(f);
         return RefereeOn(f);
       },
       "is held by another referee (process ", true, true},
      {"locked by another program", MakeLeague,
       [](const std::string& f) {
         QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "holder");
         db.setDatabaseName(QString::fromStdString(f));
         db.open();
         QSqlQuery(db).exec("BEGIN EXCLUSIVE");
         const std::string out = RefereeOn(f);
         QSqlQuery(db).exec("ROLLBACK");
         db.close();
         db = QSqlDatabase();
         QSqlDatabase::removeDatabase("holder");
         return out;
       },
       "is locked by another program (database is locked)"},
      {"read-only for this user",
       [](const std::string& f) {
         MakeLeague(f);
         fs::permissions(fs::path(f).parent_path(), fs::perms::owner_all | fs::perms::group_read |
                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
       },
       as_nobody, "is read-only for this user"},
      {"in a folder read-only for this user",
       [](const std::string& f) {
         MakeLeague(f);
         Chown(f);
         fs::permissions(fs::path(f).parent_path(), fs::perms::owner_all | fs::perms::group_read |
                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
       },
       as_nobody, "is in a folder this user cannot write ("},
      // The disk fills during the match: told once, the match goes on.
      {"disk full",
       [](const std::string& f) { MakeLeague(f); },
       [](const std::string& f) {
         return InChild([f] {
           signal(SIGXFSZ, SIG_IGN);
           Referee r(f);
           if (!r.league) return std::string("not opened");
           rlimit limit{static_cast<rlim_t>(fs::file_size(f)), RLIM_INFINITY};
           for (const char* side : {"-wal"})
             if (fs::exists(f + side)) limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, fs::file_size(f + side));
           setrlimit(RLIMIT_FSIZE, &limit);
           for (int i = 0; i < 60; ++i) r.w.Player(3000 + i, "Player " + std::to_string(i) + std::string(500, 'p'));
           r.w.host.StartGame();
           r.w.clock.Advance(5000);
           r.Click(3000, 3001);
           r.Click(3000, 3001);
           r.league->Flush();
           std::string out = "league on|" + std::to_string(r.w.table().Kills(3000)) + "|" +
                             std::to_string(r.told.size()) + "|";
           for (const std::string& line : r.told) out += line + "\n";
           return out;
         });
       },
       "a write failed", false},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir place;
    const std::string file = (place.path / "league.sqlite").string();
    c.prepare(file);
    const auto before = Listing(place.path);
    const std::string out = c.run ? c.run(file) : RefereeOn(file);
    const std::string expect_head = std::string(c.off ? "league off" : "league on") + "|2|1|";
    EXPECT_EQ(out.substr(0, expect_head.size()), expect_head) << out;
    EXPECT_NE(out.find(c.told), std::string::npos) << out;
    if (c.off) {
      EXPECT_NE(out.find("it is left as it is and the league is off for this run."), std::string::npos) << out;
      auto after = Listing(place.path);
      if (c.byOthers)
        for (auto& [name, bytes] : after) bytes = before.count(name) ? before.at(name) : "(added)";
      EXPECT_TRUE(after == before) << "the refused league's folder changed";
    }
    EXPECT_TRUE(fs::exists(fs::symlink_status(file)));
    fs::permissions(place.path, fs::perms::owner_all);
  }
}

}  // namespace
}  // namespace tarnel::testing

namespace tarnel::testing {
namespace {

// --- one match however often it ends, and who played it -------------------

TEST_F(LeagueTest, AMatchGoingOnAfterItsEndIsTheSameMatch) {
  // Resume or Start Game after End Game: the counters go on, and so does the
  // league's match; only New Game begins another.
  for (const Command again : {Command::ResumeGame, Command::StartGame}) {
    SCOPED_TRACE(CommandCaption(again));
    TempDir place;
    Referee r((place.path / "league.sqlite").string());
    MatchRecords alone(r.w.match(), (place.path / "alone.jsonl").string(), r.w.clock, [](const std::string&) {});
    MatchRecords exported(r.w.match(), (place.path / "export.jsonl").string(), r.w.clock,
                          [](const std::string&) {});
    r.w.host.AddWatcher(&alone);
    r.league->SetExport([&](const std::string& line) { exported.Append(line); });
    r.w.Player(1000, "Ann");
    r.w.Player(1001, "Bob");
    r.w.host.StartGame();
    r.w.clock.Advance(5000);
    r.Click(1000, 1001);
    r.w.host.EndGame();
    const int64_t id = Db(*r.league).LastMatches(5).at(0).id;
    if (again == Command::ResumeGame) {
      r.w.host.ResumeGame();
    } else {
      r.w.host.StartGame();
      r.w.clock.Advance(5000);
    }
    EXPECT_EQ(r.Current(), id);
    EXPECT_EQ(Db(*r.league).Load(id)->row.state, "running");
    r.Click(1000, 1001);
    r.w.host.EndGame();
    r.w.host.RemoveWatcher(&alone);
    r.league->Flush();  // a records line is exported once its match is committed
    // Each end is told to the records as it always was.
    EXPECT_EQ(Bytes(place.path / "export.jsonl"), Bytes(place.path / "alone.jsonl"));

    const auto matches = Db(*r.league).LastMatches(5);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].row.state, "ended");
    EXPECT_EQ(matches[0].players[0], (league::PlayerFigures{"Ann", 2, 0, true, true}));
    EXPECT_EQ(Db(*r.league).Events(id, "reopened").size(), 1u);
    EXPECT_EQ(Db(*r.league).Events(id, "frag").size(), 2u);
    const auto ann = Db(*r.league).CareerOf("Ann");
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->matches, 1);
    EXPECT_EQ(ann->kills, 2);

    r.w.host.NewGame();
    r.w.host.StartGame();
    r.w.clock.Advance(5000);
    r.Click(1001, 1000);
    r.w.host.EndGame();
    EXPECT_EQ(Db(*r.league).LastMatches(5).size(), 2u);
    EXPECT_EQ(Db(*r.league).CareerOf("Ann")->matches, 2);
    EXPECT_TRUE(r.told.empty());
  }
}

TEST_F(LeagueTest, ComingIntoPlayWithoutAFragIsAMatchPlayed) {
  // Cy walks out and back in without a frag; Dee never comes into play.
  const auto play = [](Referee& r) {
    for (const auto& [session, name] : {std::pair{1000, "Ann"}, {1001, "Bob"}, {1002, "Cy"}, {1003, "Dee"}})
      r.w.Player(session, name, false);
    r.w.host.StartGame();
    r.w.clock.Advance(5000);
    r.w.table().SetInPlay(1002, true);
    r.w.host.PumpNow();
    r.w.table().SetInPlay(1002, false);
    r.w.host.PumpNow();
    r.Click(1000, 1001);
    r.w.host.EndGame();
  };
  Referee plain("off");
  play(plain);
  Referee r(File());
  play(r);
  // What the bot announces is what it announced without a league.
  EXPECT_EQ(r.w.TakeSent(), plain.w.TakeSent());
  const auto cy = Db(*r.league).CareerOf("Cy");
  ASSERT_TRUE(cy);
  EXPECT_EQ(cy->matches, 1);
  EXPECT_EQ(cy->kills + cy->deaths, 0);
  EXPECT_FALSE(Db(*r.league).CareerOf("Dee"));
  const auto json = nlohmann::json::parse(r.Json(""));
  EXPECT_EQ(json["matches"][0]["standings"].size(), 4u);
}

// A league the release with schema version 1 wrote (fixtures/README.md).
TEST_F(LeagueTest, ALeagueOfSchemaOneIsMigratedAndServesOn) {
  const fs::path fixture = fs::path(__FILE__).parent_path() / "fixtures" / "league-v1.sqlite";
  ASSERT_TRUE(fs::exists(fixture));
  fs::copy_file(fixture, File());
  {
    Referee r(File(), "north");
    ASSERT_TRUE(r.league) << (r.told.empty() ? "" : r.told[0]);
    Db store(*r.league);
    // Careers as schema 1 counted them: whoever scored, was scored on or
    // was in play at the end.
    for (const auto& [name, matches, kills] : {std::tuple{"Ann", 1, 2}, {"Bob", 1, 1}, {"Zoë 🎯", 1, 0},
                                                {"Cy", 1, 0}}) {
      const auto career = store.CareerOf(name);
      ASSERT_TRUE(career) << name;
      EXPECT_EQ(career->matches, matches) << name;
      EXPECT_EQ(career->kills, kills) << name;
    }
    EXPECT_EQ(store.CareerOf("Ann")->wins, 1);
    // The match that did not end is offered, and comes back.
    ASSERT_TRUE(r.league->Unfinished());
    ASSERT_TRUE(r.league->Restore(r.w.host));
    r.w.Player(2000, "Ann", false);
    r.w.Player(2001, "Bob", false);
    r.w.host.PumpNow();
    EXPECT_EQ(r.Counters(), (std::map<std::string, std::pair<int, int>>{{"Ann", {2, 1}}, {"Bob", {1, 2}}}));
    EXPECT_EQ(r.w.state().fragLimit, 7);
    r.w.host.ResumeGame();
    r.Click(2000, 2001);
    r.w.host.EndGame();
    EXPECT_EQ(store.CareerOf("Ann")->matches, 2);
    EXPECT_EQ(store.CareerOf("Ann")->kills, 5);
    EXPECT_TRUE(r.told.empty());
  }
  QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "migrated");
  db.setDatabaseName(QString::fromStdString(File()));
  ASSERT_TRUE(db.open());
  QSqlQuery q(db);
  ASSERT_TRUE(q.exec("SELECT value FROM league_meta WHERE name = 'schema'") && q.next());
  EXPECT_EQ(q.value(0).toString(), QString::number(league::kSchemaVersion));
  q = QSqlQuery();
  db.close();
  db = QSqlDatabase();
  QSqlDatabase::removeDatabase("migrated");
}

// --- the file while a referee holds it -------------------------------------

// A shell command's standard output, and whether it ended well.
std::pair<bool, std::string> Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {false, "popen failed"};
  char buffer[512];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  return {pclose(pipe) == 0, out};
}

int KillsIn(const std::string& file) {
  auto opened = league::Store::Open({league::Target::Kind::File, file});
  if (!opened) return -1;
  auto& store = *opened;
  int kills = 0;
  for (const auto& m : store->LastMatches(10)) for (const auto& p : m.players) kills += p.kills;
  for (const auto& m : store->Running("", "tarnelzone")) {
    const auto running = store->Load(m.id);
    for (const auto& p : running->players) kills += p.kills;
  }
  return kills;
}

TEST_F(LeagueTest, ReadersReadTheLeagueWhileOneRefereeHoldsIt) {
  ASSERT_TRUE(fs::exists("/usr/bin/sqlite3")) << "sqlite3 is not installed (Debian: sqlite3); ./tarnel.sh test installs it";
  const std::string file = File();
  Referee r(file);
  ASSERT_TRUE(r.league);
  r.w.Player(1000, "Ann");
  r.w.Player(1001, "Bob");
  r.w.host.StartGame();
  r.w.clock.Advance(5000);
  for (int i = 0; i < 3; ++i) r.Click(1000, 1001);

  const auto [read, sum] = Shell("sqlite3 -readonly '" + file + "' 'SELECT SUM(kills) FROM league_players'");
  EXPECT_TRUE(read) << sum;
  EXPECT_EQ(sum, "3\n");
  const std::string backup = File("backup.sqlite");
  const auto [saved, said] = Shell("sqlite3 -readonly '" + file + "' \".backup '" + backup + "'\"");
  EXPECT_TRUE(saved) << said;
  r.Click(1000, 1001);  // the referee writes on while and after they read
  EXPECT_TRUE(r.told.empty()) << r.told[0];

  // A second referee, a program of its own, is refused and told who holds it.
  const std::string second = RefereeStartedAfresh(file, File("second-told.txt"));
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_NE(second.find("league off|2|1|"), std::string::npos) << second;
  EXPECT_NE(second.find("is held by another referee (process " + std::to_string(getpid()) + " on host " +
                        host + "), and a league file serves one referee at a time"),
            std::string::npos)
      << second;
  EXPECT_EQ(KillsIn(backup), 3);
  EXPECT_EQ(Shell("sqlite3 -readonly '" + file + "' 'SELECT SUM(kills) FROM league_players'").second, "4\n");
}

TEST_F(LeagueTest, APowerCutLosesAtMostTheLastSeconds) {
  // What the disk holds after a power cut is at least the main file as last
  // synced: a copy of it alone, without its -wal, must hold the match as it
  // stood kSettleMs ago.
  const std::string file = File();
  Referee r(file);
  r.w.Player(1000, "Ann");
  r.w.Player(1001, "Bob");
  r.w.host.StartGame();
  r.w.clock.Advance(5000);
  int copies = 0;
  const auto main_alone = [&] {
    const std::string copy = File("copy-" + std::to_string(++copies) + ".sqlite");
    fs::copy_file(file, copy);
    return KillsIn(copy);
  };
  // The writer takes the WAL in by itself, with no turn after the commit.
  for (int kills = 1; kills <= 3; ++kills) {
    r.Click(1000, 1001);
    r.league->Flush();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * league::kSettleMs);
    while (main_alone() < kills && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(main_alone(), kills);
  }
  EXPECT_GT(fs::file_size(file + "-wal"), 0u) << "the commits go through the WAL";
}

// On a small disk of its own, filled, then read-only: the league is refused
// in words and its folder left exactly as it was.
TEST_F(LeagueTest, AFullOrReadOnlyDiskIsToldAndLeavesNothingBehind) {
  const fs::path disk = dir.path / "disk";
  fs::create_directory(disk);
  const std::string out = InChild([&disk] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tarnel-league-test", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
      return std::string("skip: ") + std::strerror(errno);
    const std::string kept = (disk / "kept.sqlite").string();
    MakeLeague(kept);
    {
      std::ofstream fill(disk / "fill", std::ios::binary);
      const std::string block(4096, 'f');
      while (fill.write(block.data(), block.size()) && fill.flush()) {}
    }
    std::string told;
    for (const std::string name : {"kept.sqlite", "new.sqlite"}) {
      const auto before = Listing(disk);
      const std::string result = RefereeOn((disk / name).string());
      told += name + ": " + result + (Listing(disk) == before ? "" : "(the folder changed)\n");
    }
    if (mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return told + "no remount";
    return told + "read-only: " + RefereeOn((disk / "kept.sqlite").string());
  });
  if (out.rfind("skip: ", 0) == 0) GTEST_SKIP() << "no tmpfs could be mounted (" << out << ")";
  EXPECT_EQ(out.find("(the folder changed)"), std::string::npos) << out;
  for (const char* name : {"kept.sqlite", "new.sqlite"}) {
    const std::string told = std::string(name) + ": league off|2|1|League file " + (disk / name).string() +
                             " cannot be written: no space is left on its disk: it is left as it is";
    EXPECT_NE(out.find(told), std::string::npos) << out;
  }
  EXPECT_NE(out.find("read-only: league off|2|1|League file " + (disk / "kept.sqlite").string() +
                     " is on a read-only file system: it is left as it is"),
            std::string::npos)
      << out;
}

}  // namespace
// The program RefereeStartedAfresh starts; skipped unless it is that one.
TEST(LeagueChild, DISABLED_RefereeOn) {
  const char* file = std::getenv("TARNEL_TEST_REFEREE_ON");
  const char* told = std::getenv("TARNEL_TEST_REFEREE_TOLD");
  if (!file || !told) GTEST_SKIP() << "run by another test";
  EnsureCoreApplication();
  std::ofstream(told) << RefereeOn(file);
}

}  // namespace tarnel::testing

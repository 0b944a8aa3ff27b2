// Two referees, two arenas, one real PostgreSQL 15 that the test starts in a
// folder of its own (a unix socket there, no TCP port), writing at once:
// each arena's figures and the shared careers come out whole, and both
// catch up after the server is killed mid-match and started again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "host/league/league_store.h"
#include "tests/host/league/league_referee.h"
#include "tests/host/league/postgres_server.h"

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPlayers[] = {"Ann", "Bob", "Cy", "Dëe"};
constexpr int kMatches = 3;
constexpr int kRounds = 40;

// One referee's evening: matches of 41 frags each, Ann one ahead.
int Evening(const std::string& address, const std::string& arena) {
  Referee r(address, arena);
  if (!r.league) return 2;
  for (int m = 0; m < kMatches; ++m) {
    r.w.host.NewGame();
    for (int i = 0; i < 4; ++i) r.w.Player(1000 + i, kPlayers[i]);
    r.w.view.SetText(Box::Frag, "99");
    r.w.host.StartGame();
    r.w.clock.Advance(5000);
    // Each player hits the next in a ring, so 40 rounds give everyone 10 kills and 10 deaths. The
    // extra click below makes Ann's 11 kills and Cy's 11 deaths.
    for (int i = 0; i < kRounds; ++i) r.Click(1000 + i % 4, 1000 + (i + 1) % 4);
    r.Click(1000, 1002);
    r.w.host.EndGame();
  }
  for (const std::string& line : r.told) std::fprintf(stderr, "%s: %s\n", arena.c_str(), line.c_str());
  return r.told.empty() ? 0 : 3;
}

TEST(LeaguePostgres, TwoRefereesWriteOneLeagueAtOnce) {
  EnsureCoreApplication();
  PostgresServer server;
  ASSERT_TRUE(server.Start()) << server.error();

  pid_t referees[2];
  const char* arenas[] = {"north", "south"};
  for (int i = 0; i < 2; ++i) {
    referees[i] = fork();
    ASSERT_GE(referees[i], 0);
    if (referees[i] == 0) _exit(Evening(server.Address(), arenas[i]));
  }
  for (pid_t pid : referees) {
    int status = 0;
    const bool done = Exited(pid, 120s, &status);
    if (!done) kill(pid, SIGKILL), waitpid(pid, &status, 0);
    EXPECT_TRUE(done && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  auto opened = league::Store::Open(server.Target());
  ASSERT_TRUE(opened) << (opened ? "" : opened.why());
  auto& store = *opened;
  const auto matches = store->LastMatches(100);
  ASSERT_EQ(matches.size(), 2u * kMatches);
  std::map<std::string, int> per_arena;
  for (const auto& m : matches) {
    per_arena[m.arena]++;
    EXPECT_EQ(m.row.state, "ended");
    EXPECT_EQ(m.row.winner, "Ann");
    ASSERT_EQ(m.players.size(), 4u);
    EXPECT_EQ(m.players[0], (league::PlayerFigures{"Ann", kRounds / 4 + 1, kRounds / 4, true, true}));
    EXPECT_EQ(store->Events(m.id, "frag").size(), static_cast<std::size_t>(kRounds + 1));
  }
  EXPECT_EQ(per_arena["north"], kMatches);
  EXPECT_EQ(per_arena["south"], kMatches);
  const auto ann = store->CareerOf("Ann");
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->matches, 2 * kMatches);
  EXPECT_EQ(ann->wins, 2 * kMatches);
  EXPECT_EQ(ann->kills, 2 * kMatches * (kRounds / 4 + 1));
  const auto dee = store->CareerOf("Dëe");
  ASSERT_TRUE(dee);
  EXPECT_EQ(dee->deaths, 2 * kMatches * (kRounds / 4));
  // Neither referee holds a match back: both ended theirs.
  EXPECT_TRUE(store->Running("north", "tarnelzone").empty());
  EXPECT_TRUE(store->Running("south", "tarnelzone").empty());

  // A name PostgreSQL's text cannot hold (a NUL) does not stop the writes.
  {
    Referee r(server.Address(), "west");
    r.w.Player(1000, std::string("N\0l", 3));
    r.w.Player(1001, "Bob");
    r.w.host.StartGame();
    r.w.clock.Advance(5000);
    r.Click(1000, 1001);
    r.w.host.EndGame();
    r.league->Flush();
    EXPECT_TRUE(r.told.empty()) << r.told.front();
  }
  const auto nul = store->CareerOf("N\xEF\xBF\xBDl");
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->kills, 1);
  store.reset();

  // A league a newer tarnel has migrated is refused and left as it is.
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "newer");
    db.setHostName(QString::fromStdString(server.Target().where.substr(server.Target().where.find("host=") + 5)));
    db.setUserName("tarnel");
    db.setDatabaseName("postgres");
    ASSERT_TRUE(db.open());
    ASSERT_TRUE(QSqlQuery(db).exec("UPDATE league_meta SET value = '99' WHERE name = 'schema'"));
    db.close();
  }
  QSqlDatabase::removeDatabase("newer");
  Referee newer(server.Address(), "north");
  EXPECT_FALSE(newer.league);
  ASSERT_EQ(newer.told.size(), 1u);
  EXPECT_NE(newer.told[0].find("was written by a newer tarnel (league schema 99"), std::string::npos)
      << newer.told[0];
}

// A referee shooting every 50 ms in its arena until told to stop (the
// file stop appears), then idle until done appears: its counts go to
// DIR/ARENA.count, its history lines to DIR/ARENA.told, its standard error to
// DIR/ARENA.err.
int ShootThroughOutage(const std::string& address, const std::string& arena, const fs::path& dir) {
  FILE* err = std::fopen((dir / (arena + ".err")).c_str(), "w");
  if (err) dup2(fileno(err), 2);
  Referee r(address, arena);
  if (!r.league) return 2;
  r.w.Player(1000, "Ann " + arena);
  r.w.Player(1001, "Bob " + arena);
  r.w.view.SetText(Box::Frag, "30000");
  r.w.host.StartGame();
  r.w.clock.Advance(5000);
  int frags = 0;
  for (auto end = std::chrono::steady_clock::now() + 120s;
       !fs::exists(dir / "stop") && std::chrono::steady_clock::now() < end; ++frags) {
    r.Click(frags % 2 ? 1001 : 1000, frags % 2 ? 1000 : 1001);
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(50ms);
  }
  std::FILE* count = std::fopen((dir / (arena + ".count")).c_str(), "w");
  std::fprintf(count, "%d\n", frags);
  std::fclose(count);
  for (auto end = std::chrono::steady_clock::now() + 120s;
       !fs::exists(dir / "done") && std::chrono::steady_clock::now() < end;) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(50ms);
  }
  r.league->Flush();
  std::FILE* told = std::fopen((dir / (arena + ".told")).c_str(), "w");
  for (const std::string& line : r.told) std::fprintf(told, "%s\n", line.c_str());
  std::fclose(told);
  return 0;
}

std::string FileText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Kills recorded in the league for the arena's running match; -1 when it
// cannot be read, or the journal's frags disagree (one counted twice).
int CommittedKills(league::Store& store, const std::string& arena) {
  const auto running = store.Running(arena, "tarnelzone");
  if (running.size() != 1) return -1;
  const auto match = store.Load(running[0].id);
  if (!match) return -1;
  int kills = 0;
  for (const auto& p : match->players) kills += p.kills;
  return static_cast<std::size_t>(kills) == store.Events(running[0].id, "frag").size() ? kills : -1;
}

TEST(LeaguePostgres, BothRefereesCatchUpAfterTheServerIsKilled) {
  EnsureCoreApplication();
  PostgresServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  TempDir dir("tarnel-league-outage");
  pid_t referees[2];
  const std::string arenas[] = {"north", "south"};
  for (int i = 0; i < 2; ++i) {
    referees[i] = fork();
    ASSERT_GE(referees[i], 0);
    if (referees[i] == 0) _exit(ShootThroughOutage(server.Address(), arenas[i], dir.path));
  }
  std::this_thread::sleep_for(1500ms);
  server.Kill();  // mid-match: both go on shooting
  std::this_thread::sleep_for(4s);
  ASSERT_TRUE(server.Run()) << server.error();
  const auto back = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);
  std::ofstream(dir.path / "stop") << "";

  // Caught up: the league holds every frag each referee counted.
  std::map<std::string, int> counted;
  for (auto end = std::chrono::steady_clock::now() + 10s;
       counted.size() < 2 && std::chrono::steady_clock::now() < end;) {
    for (const std::string& arena : arenas)
      if (fs::exists(dir.path / (arena + ".count")))
        counted[arena] = std::stoi("0" + FileText(dir.path / (arena + ".count")));
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(counted.size(), 2u);
  auto opened = league::Store::Open(server.Target());
  ASSERT_TRUE(opened) << (opened ? "" : opened.why());
  auto& store = *opened;
  std::map<std::string, int> committed;
  while (std::chrono::steady_clock::now() < back + 30s) {
    for (const std::string& arena : arenas) committed[arena] = CommittedKills(*store, arena);
    if (committed == counted) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(committed, counted) << "not caught up within 30 s of the server's return";
  store.reset();
  std::ofstream(dir.path / "done") << "";
  for (pid_t pid : referees) {
    int status = 0;
    const bool done = Exited(pid, 60s, &status);
    if (!done) kill(pid, SIGKILL), waitpid(pid, &status, 0);
    EXPECT_TRUE(done && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // One line each way, nothing else, not even on standard error.
  for (const std::string& arena : arenas) {
    SCOPED_TRACE(arena);
    const std::string told = FileText(dir.path / (arena + ".told"));
    std::vector<std::string> lines;
    std::istringstream in(told);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << told;
    EXPECT_NE(lines[0].find(": a write failed ("), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("It is told here when the league is back."), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" is back: every change since the failure is written."), std::string::npos)
        << lines[1];
    EXPECT_EQ(FileText(dir.path / (arena + ".err")), "");
  }
}

// A server that is not there: said once, the referee referees.
TEST(LeaguePostgres, UnreachableServerLeavesTheLeagueOff) {
  EnsureCoreApplication();
  const fs::path nowhere = fs::temp_directory_path() / "tarnel-no-server";
  // The address carries a password so that the check below can prove the failure message leaves it
  // out.
  Referee r("postgresql://tarnel:hunter2@/postgres?host=" + nowhere.string());
  EXPECT_FALSE(r.league);
  ASSERT_EQ(r.told.size(), 1u);
  EXPECT_NE(r.told[0].find("cannot be opened"), std::string::npos) << r.told[0];
  EXPECT_EQ(r.told[0].find("hunter2"), std::string::npos) << "the password was shown";
  Referee odd("postgresql://tarnel@/postgres?host=/tmp&options=-c%20x");
  ASSERT_EQ(odd.told.size(), 1u);
  EXPECT_NE(odd.told[0].find("has an option that is not used here (options)"), std::string::npos)
      << odd.told[0];
}

// A loopback port that counts who connects to it.
class Trap {
 public:
  Trap() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&at), size) == 0 && listen(fd_, 16) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) == 0)
      port_ = ntohs(at.sin_port);
  }
  ~Trap() { close(fd_); }
  int port() const { return port_; }
  // Connections come in while the referee opens its league: none may.
  int Caught() {
    int caught = 0;
    for (int peer; (peer = accept(fd_, nullptr, nullptr)) >= 0; ++caught) close(peer);
    return caught;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// An option's value that ends itself and adds the keywords of a server of
// the writer's choosing: no byte may end a value, whatever it is.
TEST(LeaguePostgres, NoOptionValueAddsAKeyword) {
  EnsureCoreApplication();
  Trap trap;
  ASSERT_GT(trap.port(), 0);
  const fs::path nowhere = fs::temp_directory_path() / "tarnel-no-server";
  const std::string to_trap = "host=127.0.0.1 port=" + std::to_string(trap.port());
  for (const char* option : {"sslmode", "connect_timeout", "application_name", "sslrootcert",
                             "target_session_attrs"}) {
    for (const std::string splice : {"\t", "\n", "\r", "'", "\\", "="}) {
      for (const std::string& value : {"x" + splice + "host=127.0.0.1" + splice + "port=" + std::to_string(trap.port()),
                                       "x" + splice + " " + to_trap + " a=" + splice,
                                       "x\\" + splice + " " + to_trap}) {
        SCOPED_TRACE(std::string(option) + "=" + value);
        const std::string address = "postgresql://tarnel:pw@/postgres?host=" + nowhere.string() + "&" + option +
                                    "=" + QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
        Referee r(address);
        EXPECT_FALSE(r.league);
        ASSERT_EQ(r.told.size(), 1u);
        EXPECT_EQ(trap.Caught(), 0) << r.told[0];
      }
    }
  }
  // A value with quotes, backslashes and spaces reaches the server whole.
  PostgresServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  Referee named(server.Address() + "&application_name=" +
                QUrl::toPercentEncoding("it's a \\ 'name' =x").toStdString());
  EXPECT_TRUE(named.league) << (named.told.empty() ? "" : named.told[0]);
  EXPECT_EQ(trap.Caught(), 0);
}

}  // namespace
}  // namespace tarnel::testing

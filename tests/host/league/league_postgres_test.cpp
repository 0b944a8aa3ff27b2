// Two referees, two arenas, one real PostgreSQL 15 that the test starts in a
// folder of its own (a unix socket there, no TCP port), writing at once:
// each arena's figures and the shared careers come out whole.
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
#include <thread>

#include "host/league/league_store.h"
#include "tests/host/league/league_referee.h"

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kBin = "/usr/lib/postgresql/15/bin";
constexpr uid_t kNobody = 65534;

// Runs a server program as nobody (initdb and postgres refuse root).
pid_t Spawn(const std::vector<std::string>& args, const fs::path& log) {
  const pid_t child = fork();
  if (child != 0) return child;
  if (getuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(126);
  FILE* out = std::fopen(log.c_str(), "a");
  if (out) {
    dup2(fileno(out), 1);
    dup2(fileno(out), 2);
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

bool Exited(pid_t pid, std::chrono::milliseconds within, int* status) {
  for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;) {
    if (waitpid(pid, status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class PostgresServer {
 public:
  PostgresServer() {
    std::string pattern = (fs::temp_directory_path() / "tarnel-pg-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    if (getuid() == 0 && chown(dir_.c_str(), kNobody, kNobody) != 0) error_ = "chown failed";
    chmod(dir_.c_str(), 0755);
  }
  ~PostgresServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      if (!Exited(pid_, 20s, &status)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    fs::remove_all(dir_);
  }

  // initdb, then the server; true once it takes connections.
  bool Start() {
    if (!error_.empty()) return false;
    if (!fs::exists(kBin / "initdb")) {
      error_ = "PostgreSQL 15 is not installed (Debian: postgresql-15); ./tarnel.sh test installs it";
      return false;
    }
    const fs::path log = dir_ / "server.log";
    int status = 0;
    const pid_t init = Spawn({(kBin / "initdb").string(), "-D", (dir_ / "data").string(), "-A", "trust",
                              "-U", "tarnel", "-E", "UTF8", "--no-locale", "--no-sync"},
                             log);
    if (!Exited(init, 120s, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      error_ = "initdb failed; see " + log.string();
      return false;
    }
    pid_ = Spawn({(kBin / "postgres").string(), "-D", (dir_ / "data").string(), "-k", dir_.string(),
                  "-c", "listen_addresses=", "-c", "fsync=off"},
                 log);
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        error_ = "the server stopped at start; see " + log.string();
        return false;
      }
      std::string why;
      if (fs::exists(dir_ / ".s.PGSQL.5432") && league::Store::Open(Target(), &why)) return true;
      std::this_thread::sleep_for(100ms);
    }
    error_ = "the server took no connection within 30 s";
    return false;
  }

  std::string Address() const { return "postgresql://tarnel@/postgres?host=" + dir_.string(); }
  league::Target Target() const { return {league::Target::Kind::Postgres, Address()}; }
  const std::string& error() const { return error_; }

 private:
  fs::path dir_;
  pid_t pid_ = 0;
  std::string error_;
};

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

  std::string why;
  auto store = league::Store::Open(server.Target(), &why);
  ASSERT_TRUE(store) << why;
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

// A server that is not there: said once, the referee referees.
TEST(LeaguePostgres, UnreachableServerLeavesTheLeagueOff) {
  EnsureCoreApplication();
  const fs::path nowhere = fs::temp_directory_path() / "tarnel-no-server";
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

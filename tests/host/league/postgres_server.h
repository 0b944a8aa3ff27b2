// A real PostgreSQL 15 in a folder of its own (a unix socket there, no TCP
// port), run as nobody, for the league's tests and benches: started,
// killed whole and started again by its process id.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/league/league_store.h"

namespace tarnel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const fs::path kBin = "/usr/lib/postgresql/15/bin";
constexpr uid_t kNobody = 65534;

// Runs a server program as nobody (initdb and postgres refuse root).
inline pid_t Spawn(const std::vector<std::string>& args, const fs::path& log) {
  const pid_t child = fork();
  if (child != 0) return child;
  setpgid(0, 0);  // its own group: killed whole, by its id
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

inline bool Exited(pid_t pid, std::chrono::milliseconds within, int* status) {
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
    return Run();
  }

  // The server and every process it started, killed at once.
  void Kill() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  // The server again, on the same data and socket.
  bool Run() {
    int status = 0;
    const fs::path log = dir_ / "server.log";
    pid_ = Spawn({(kBin / "postgres").string(), "-D", (dir_ / "data").string(), "-k", dir_.string(),
                  "-c", "listen_addresses=", "-c", "fsync=off"},
                 log);
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        error_ = "the server stopped at start; see " + log.string();
        return false;
      }
      if (fs::exists(dir_ / ".s.PGSQL.5432") && league::Store::Open(Target())) return true;
      std::this_thread::sleep_for(100ms);
    }
    error_ = "the server took no connection within 30 s";
    return false;
  }

  std::string Address() const { return "postgresql://tarnel@/postgres?host=" + dir_.string(); }
  std::string Socket() const { return (dir_ / ".s.PGSQL.5432").string(); }
  league::Target Target() const { return {league::Target::Kind::Postgres, Address()}; }
  const std::string& error() const { return error_; }

 private:
  fs::path dir_;
  pid_t pid_ = 0;
  std::string error_;
};

}  // namespace tarnel::testing

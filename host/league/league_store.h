// The league's database through Qt SQL: an SQLite file (WAL) or a shared
// PostgreSQL server. One versioned schema, migrated at open; a database that
// is damaged, foreign, newer than this program or not writable is refused
// before anything is written to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "match/ports/refusal.h"
#include "match/ports/settings.h"

class QSqlQuery;

namespace tarnel::league {

inline constexpr int kSchemaVersion = 3;
// What a power cut may take from an SQLite league: commits younger than this
// are in its WAL only; Settle copies older ones into the main file.
inline constexpr int64_t kSettleMs = 2000;

struct Target {
  enum class Kind { Off, File, Postgres };
  Kind kind = Kind::Off;
  std::string where;  // the file's path or the server's address
};

// What the settings ask for. Unset `league` means the default file when the
// program has the league on by default (the headless service), else off.
Target ChooseTarget(const Settings& settings, bool on_by_default);
// The league file in the user's data folder.
std::string DefaultLeagueFile();
// An address fit to show: the password, if any, left out.
std::string Shown(const Target& target);

struct PlayerFigures {
  std::string name;
  int kills = 0;
  int deaths = 0;
  bool inPlay = false;
  bool played = false;  // came into play in the match: it counts in the career
  std::string team;  // with team play; empty otherwise
  bool operator==(const PlayerFigures&) const = default;
};

// One match row: what a restore needs and what the league shows.
struct MatchRow {
  std::string world;
  std::string state = "running";  // running, ended, interrupted, abandoned
  std::string phase = "waiting";
  int64_t startMs = -1;  // Start Game; -1 before
  int64_t endMs = -1;
  int clockTicks = 0;
  bool fragMode = true;
  int fragLimit = 0, timeLimit = 0;
  int respawnX = 0, respawnY = 0, respawnZ = 0, respawnYaw = 0;
  int zoneNwX = 0, zoneNwZ = 0, zoneSeX = 0, zoneSeZ = 0;
  std::string signUp;
  std::string boxes = "{}";  // the edition's box texts, a JSON object
  std::string ending, announcement, winner;
  std::string record;  // the match records file's line, once ended
  // Team play: the winning team, empty on a draw or without teams (then
  // winner names the player who won, as before).
  std::string winningTeam;
  bool operator==(const MatchRow&) const = default;
};

struct StoredMatch {
  int64_t id = 0;
  std::string arena, program;
  MatchRow row;
  std::vector<PlayerFigures> players;  // most kills first
  int64_t lastSeq = 0;                 // the newest journal line
};

struct Career {
  std::string name;
  int matches = 0, wins = 0, kills = 0, deaths = 0;
  int bestKills = 0;
  int64_t bestMatch = 0;
  int64_t lastSeenMs = 0;
};

struct HistoryEntry {
  int64_t match = 0;
  std::string arena, program;
  int64_t startMs = -1, endMs = -1;
  std::string state;
  int kills = 0, deaths = 0;
  bool won = false;
};

// One player's figures as a turn left them, and when.
struct PlayerWrite {
  PlayerFigures figures;
  int64_t seenMs = 0;
};

// A journal line; seq numbers a match's lines from 1.
struct JournalLine {
  int64_t seq = 0;
  int64_t atMs = 0;
  std::string kind, text;
};

// One match's changes in a transaction. Its id comes from NextMatchId the
// first time; written again with the same id, nothing is counted twice.
struct MatchChanges {
  int64_t id = 0;
  std::optional<MatchRow> row;  // the whole row, when it changed
  std::vector<PlayerWrite> players;
  std::vector<JournalLine> lines;
};

struct StateChange {
  int64_t match = 0;
  std::string state;
};

class Store {
 public:
  // Refused when the database cannot serve as the league, in the words the
  // operator is told. A file is held by this process until its last store is
  // gone: another referee is refused and told who holds it; readers read it
  // meanwhile.
  static Outcome<std::unique_ptr<Store>> Open(const Target& target);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& shown() const { return shown_; }
  bool postgres() const;

  // --- writing --------------------------------------------------------------
  // The id a new match will have. Never handed out twice.
  Outcome<int64_t> NextMatchId();
  // One transaction: the matches' changes, then the states. Every write is
  // of totals or keyed lines, so writing the same changes again is harmless.
  // PostgreSQL: one statement (one round trip) for a match's changes.
  Refusal Write(const std::string& arena, const std::string& program,
                const std::vector<MatchChanges>& matches, const std::vector<StateChange>& states);
  Refusal SetState(int64_t match, const std::string& state);
  // Called after commits and while the writer idles: once what was committed
  // is kSettleMs old, it is copied from the WAL into the main file, synced
  // (SQLite; never waits for a reader).
  void Settle(int64_t now_ms);
  // Committed but not yet in the main file.
  bool Unsettled() const;
  // SQLite's synchronous mode (NORMAL unless changed): FULL syncs every commit.
  Refusal SetSynchronous(const std::string& mode);

  // --- reading ------------------------------------------------------------
  std::vector<StoredMatch> Running(const std::string& arena, const std::string& program);
  std::optional<StoredMatch> Load(int64_t match);
  std::vector<Career> Leaderboard(int limit);
  std::optional<Career> CareerOf(const std::string& name);
  std::vector<StoredMatch> LastMatches(int limit);
  std::vector<HistoryEntry> History(const std::string& name, int limit);
  // The journal's frag lines of a match, for checks.
  std::vector<std::string> Events(int64_t match, const std::string& kind);

  // Called after every statement inside a transaction: lets a test end the
  // process mid-transaction.
  void SetStatementHook(std::function<void()> hook) { hook_ = std::move(hook); }

 public:
  struct Impl;  // the connection and, for a file, its hold

 private:
  explicit Store(std::unique_ptr<Impl> impl, std::string shown);
  Refusal WriteSqlite(const std::string& arena, const std::string& program,
                      const std::vector<MatchChanges>& matches);
  Refusal WritePostgres(const std::string& arena, const std::string& program, const MatchChanges& m);
  Refusal Statement(bool ok, const QSqlQuery& q);
  std::unique_ptr<Impl> d_;
  std::string shown_;
  std::function<void()> hook_;
  int64_t reserved_ = 0;
};

}  // namespace tarnel::league

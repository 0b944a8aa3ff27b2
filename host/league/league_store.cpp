#include "host/league/league_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <atomic>

namespace tarnel::league {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QVariant& value) { return value.toString().toStdString(); }

constexpr const char* kPostgresScheme = "postgresql://";

// The schema, one list of statements per version; {ID} is the driver's
// self-numbering key, {KEYED} a table stored in its key's order (SQLite:
// one page written per change instead of two).
const std::vector<std::vector<std::string>>& Migrations() {
  static const std::vector<std::vector<std::string>> steps = {
      {
          "CREATE TABLE league_matches ({ID}, arena TEXT NOT NULL, program TEXT NOT NULL,"
          " world TEXT NOT NULL, state TEXT NOT NULL, phase TEXT NOT NULL,"
          " started_ms BIGINT NOT NULL, ended_ms BIGINT NOT NULL, clock_ticks INTEGER NOT NULL,"
          " frag_mode INTEGER NOT NULL, frag_limit INTEGER NOT NULL, time_limit INTEGER NOT NULL,"
          " respawn_x INTEGER NOT NULL, respawn_y INTEGER NOT NULL, respawn_z INTEGER NOT NULL,"
          " respawn_yaw INTEGER NOT NULL, zone_nw_x INTEGER NOT NULL, zone_nw_z INTEGER NOT NULL,"
          " zone_se_x INTEGER NOT NULL, zone_se_z INTEGER NOT NULL, sign_up TEXT NOT NULL,"
          " boxes TEXT NOT NULL, ending TEXT NOT NULL, announcement TEXT NOT NULL,"
          " winner TEXT NOT NULL, record TEXT NOT NULL)",
          "CREATE INDEX league_matches_open ON league_matches (arena, program, state)",
          "CREATE TABLE league_players (match_id BIGINT NOT NULL REFERENCES league_matches (id),"
          " name TEXT NOT NULL, kills INTEGER NOT NULL, deaths INTEGER NOT NULL,"
          " in_play INTEGER NOT NULL, seen_ms BIGINT NOT NULL, PRIMARY KEY (match_id, name)){KEYED}",
          "CREATE INDEX league_players_name ON league_players (name)",
          "CREATE TABLE league_events (match_id BIGINT NOT NULL REFERENCES league_matches (id),"
          " seq BIGINT NOT NULL, at_ms BIGINT NOT NULL, kind TEXT NOT NULL, text TEXT NOT NULL,"
          " PRIMARY KEY (match_id, seq)){KEYED}",
      },
      // Version 2 is the league store's own step; it stands empty here.
      {},
      // Team play: each player's team in a match and the winning team.
      {
          "ALTER TABLE league_players ADD COLUMN team TEXT NOT NULL DEFAULT ''",
          "ALTER TABLE league_matches ADD COLUMN winning_team TEXT NOT NULL DEFAULT ''",
      },
  };
  return steps;
}

const char* kMatchColumns =
    "world, state, phase, started_ms, ended_ms, clock_ticks, frag_mode, frag_limit, time_limit,"
    " respawn_x, respawn_y, respawn_z, respawn_yaw, zone_nw_x, zone_nw_z, zone_se_x, zone_se_z,"
    " sign_up, boxes, ending, announcement, winner, record, winning_team";
constexpr int kMatchColumnCount = 24;

void BindRow(QSqlQuery& q, const MatchRow& r) {
  q.addBindValue(Q(r.world));
  q.addBindValue(Q(r.state));
  q.addBindValue(Q(r.phase));
  q.addBindValue(static_cast<qlonglong>(r.startMs));
  q.addBindValue(static_cast<qlonglong>(r.endMs));
  for (int v : {r.clockTicks, r.fragMode ? 1 : 0, r.fragLimit, r.timeLimit, r.respawnX, r.respawnY,
                r.respawnZ, r.respawnYaw, r.zoneNwX, r.zoneNwZ, r.zoneSeX, r.zoneSeZ})
    q.addBindValue(v);
  for (const std::string* t :
       {&r.signUp, &r.boxes, &r.ending, &r.announcement, &r.winner, &r.record, &r.winningTeam})
    q.addBindValue(Q(*t));
}

MatchRow ReadRow(const QSqlQuery& q, int at) {
  MatchRow r;
  r.world = S(q.value(at++));
  r.state = S(q.value(at++));
  r.phase = S(q.value(at++));
  r.startMs = q.value(at++).toLongLong();
  r.endMs = q.value(at++).toLongLong();
  r.clockTicks = q.value(at++).toInt();
  r.fragMode = q.value(at++).toInt() != 0;
  for (int* v : {&r.fragLimit, &r.timeLimit, &r.respawnX, &r.respawnY, &r.respawnZ, &r.respawnYaw,
                 &r.zoneNwX, &r.zoneNwZ, &r.zoneSeX, &r.zoneSeZ})
    *v = q.value(at++).toInt();
  for (std::string* t :
       {&r.signUp, &r.boxes, &r.ending, &r.announcement, &r.winner, &r.record, &r.winningTeam})
    *t = S(q.value(at++));
  return r;
}

std::string WithoutPassword(const std::string& address) {
  QUrl url(Q(address));
  if (!url.isValid()) return "(an address that cannot be read)";
  url.setPassword(QString());
  return url.toString().toStdString();
}

}  // namespace

Target ChooseTarget(const Settings& settings, bool on_by_default) {
  if (!settings.league) return on_by_default ? Target{Target::Kind::File, DefaultLeagueFile()} : Target{};
  const std::string& text = *settings.league;
  if (text == "off") return {};
  if (text == "on") return {Target::Kind::File, DefaultLeagueFile()};
  if (text.rfind(kPostgresScheme, 0) == 0) return {Target::Kind::Postgres, text};
  return {Target::Kind::File, text};
}

std::string DefaultLeagueFile() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  return (folder + QStringLiteral("/league.sqlite")).toStdString();
}

std::string Shown(const Target& target) {
  switch (target.kind) {
    case Target::Kind::Off: return "off";
    case Target::Kind::File: return "file " + target.where;
    case Target::Kind::Postgres: return "server " + WithoutPassword(target.where);
  }
  return "off";
}

struct Store::Impl {
  QString connection;
  bool postgres = false;
  std::optional<QSqlQuery> player, event, match;
  // Begin, commit, rollback: prepared on SQLite; PostgreSQL prepares no
  // transaction control, so there the text is sent.
  enum Control { kBegin, kCommit, kRollback };
  std::optional<QSqlQuery> control[3];
  QString controlText[3];

  bool Exec(Control which) {
    return postgres ? control[which]->exec(controlText[which]) : control[which]->exec();
  }
  QSqlError ControlError(Control which) const { return control[which]->lastError(); }

  QSqlDatabase db() const { return QSqlDatabase::database(connection, false); }
  ~Impl() {
    for (auto* q : {&player, &event, &match, &control[0], &control[1], &control[2]}) q->reset();
    {
      QSqlDatabase d = db();
      d.close();
    }
    QSqlDatabase::removeDatabase(connection);
  }
};

namespace {

std::string Why(const QSqlError& error) {
  std::string text = error.databaseText().toStdString();
  if (text.empty()) text = error.text().toStdString();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "an unknown error" : text;
}

bool Run(QSqlQuery& q, const std::string& sql, std::string* error) {
  if (q.exec(Q(sql))) return true;
  *error = Why(q.lastError());
  return false;
}

// Connects without writing anything.
bool Connect(QSqlDatabase& db, const Target& target, bool* postgres,
             std::string* error) {
  if (target.kind == Target::Kind::File) {
    const QFileInfo file(Q(target.where));
    if (file.exists() && !file.isFile()) {
      *error = "is not a plain file";
      return false;
    }
    const QString folder = file.absolutePath();
    if (!file.exists() && !QDir().mkpath(folder)) {
      *error = "cannot be made: its folder cannot be made";
      return false;
    }
    db.setDatabaseName(Q(target.where));
    // A writer elsewhere is waited for briefly, never for long: the turn waits.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=100"));
    *postgres = false;
  } else {
    const QUrl url(Q(target.where));
    if (!url.isValid()) {
      *error = "is not an address that can be read";
      return false;
    }
    const QUrlQuery query(url);
    QString host = url.host();
    if (query.hasQueryItem(QStringLiteral("host"))) host = query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
    db.setHostName(host);
    if (url.port() > 0) db.setPort(url.port());
    db.setUserName(url.userName(QUrl::FullyDecoded));
    db.setPassword(url.password(QUrl::FullyDecoded));
    QString name = url.path(QUrl::FullyDecoded);
    if (name.startsWith('/')) name.remove(0, 1);
    db.setDatabaseName(name);
    // Only libpq's plain options pass, and never with spaces or quotes.
    QStringList options{QStringLiteral("connect_timeout=5")};
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
      static const QStringList allowed{"sslmode", "connect_timeout", "application_name",
                                       "sslrootcert", "target_session_attrs"};
      if (key == QStringLiteral("host")) continue;
      if (!allowed.contains(key) || value.contains(' ') || value.contains('\'') ||
          value.contains(';') || value.contains('\\')) {
        *error = "has an option that is not used here (" + key.toStdString() + ")";
        return false;
      }
      if (key == QStringLiteral("connect_timeout")) options.removeFirst();
      options << key + '=' + value;
    }
    db.setConnectOptions(options.join(';'));
    *postgres = true;
  }
  if (!db.open()) {
    *error = "cannot be opened (" + Why(db.lastError()) + ")";
    return false;
  }
  return true;
}

// The schema version it holds; 0 when new. Reads only.
std::optional<int> VersionOf(QSqlDatabase& db, bool postgres, std::string* error) {
  QSqlQuery q(db);
  if (!postgres) {
    // Reading the header and every page first: a damaged file goes no further.
    if (!Run(q, "PRAGMA quick_check", error)) {
      // A WAL file needs its side files written even to be read.
      const bool read_only = error->find("readonly") != std::string::npos;
      *error = (read_only ? "cannot be written (" : "is not a readable SQLite database (") + *error + ")";
      return std::nullopt;
    }
    if (!q.next() || q.value(0).toString() != QStringLiteral("ok")) {
      *error = "is a damaged SQLite database (" + S(q.value(0)) + ")";
      return std::nullopt;
    }
    if (!Run(q, "SELECT name FROM sqlite_master WHERE type = 'table'", error)) return std::nullopt;
    bool any = false, meta = false;
    while (q.next()) {
      any = true;
      meta = meta || q.value(0).toString() == QStringLiteral("league_meta");
    }
    if (any && !meta) {
      *error = "holds another program's tables, not a league";
      return std::nullopt;
    }
    if (!meta) return 0;
  } else {
    if (!Run(q, "SELECT to_regclass('league_meta') IS NOT NULL", error)) return std::nullopt;
    if (!q.next() || !q.value(0).toBool()) return 0;
  }
  if (!Run(q, "SELECT value FROM league_meta WHERE name = 'schema'", error)) return std::nullopt;
  if (!q.next()) {
    *error = "has no schema version";
    return std::nullopt;
  }
  bool ok = false;
  const int version = q.value(0).toString().toInt(&ok);
  if (!ok || version < 1) {
    *error = "has a schema version that cannot be read";
    return std::nullopt;
  }
  return version;
}

std::string NewerNote(int version) {
  return "was written by a newer tarnel (league schema " + std::to_string(version) +
         "; this program knows up to " + std::to_string(kSchemaVersion) + ")";
}

bool Migrate(QSqlDatabase& db, bool postgres, int from, std::string* error) {
  QSqlQuery q(db);
  if (!Run(q, postgres ? "BEGIN" : "BEGIN IMMEDIATE", error)) return false;
  const auto fail = [&] {
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    return false;
  };
  int version = from;
  if (postgres) {
    // "already exists, skipping" is no news for the operator.
    if (!Run(q, "SET LOCAL client_min_messages = warning", error)) return fail();
    // Referees starting together migrate one after the other.
    if (!Run(q, "SELECT pg_advisory_xact_lock(727463)", error)) return fail();
    if (!Run(q, "CREATE TABLE IF NOT EXISTS league_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
             error))
      return fail();
    std::string ignored;
    version = VersionOf(db, true, &ignored).value_or(0);
    if (version > kSchemaVersion) {
      *error = NewerNote(version);
      return fail();
    }
  } else if (version == 0 &&
             !Run(q, "CREATE TABLE league_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)", error)) {
    return fail();
  }
  const std::string id = postgres ? "id BIGSERIAL PRIMARY KEY" : "id INTEGER PRIMARY KEY";
  for (int v = version + 1; v <= kSchemaVersion; ++v) {
    for (std::string sql : Migrations()[static_cast<std::size_t>(v - 1)]) {
      if (const std::size_t at = sql.find("{ID}"); at != std::string::npos) sql.replace(at, 4, id);
      if (const std::size_t at = sql.find("{KEYED}"); at != std::string::npos)
        sql.replace(at, 7, postgres ? "" : " WITHOUT ROWID");
      if (!Run(q, sql, error)) return fail();
    }
  }
  // Also the write test: a file or role that cannot be written stops here.
  q.prepare(QStringLiteral(
      "INSERT INTO league_meta (name, value) VALUES ('schema', ?) "
      "ON CONFLICT (name) DO UPDATE SET value = excluded.value"));
  q.addBindValue(QString::number(kSchemaVersion));
  if (!q.exec()) {
    *error = Why(q.lastError());
    return fail();
  }
  if (!Run(q, "COMMIT", error)) return fail();
  return true;
}

std::atomic<int> connections{0};

}  // namespace

Store::Store(std::unique_ptr<Impl> impl, std::string shown)
    : d_(std::move(impl)), shown_(std::move(shown)) {}

Store::~Store() = default;

std::unique_ptr<Store> Store::Open(const Target& target, std::string* error) {
  const std::string shown = "League " + Shown(target);
  const auto refuse = [&](const std::string& why) {
    *error = shown + " " + why + ": it is left as it is and the league is off for this run.";
    return nullptr;
  };
  if (target.kind == Target::Kind::Off) return refuse("is not chosen");
  auto impl = std::make_unique<Impl>();
  impl->connection = QStringLiteral("tarnel-league-%1").arg(connections++);
  const QString driver =
      target.kind == Target::Kind::File ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, impl->connection);
    if (!db.isValid()) {
      return refuse("needs Qt's " + driver.toStdString() + " driver (Debian: " +
                    (target.kind == Target::Kind::File ? "libqt6sql6-sqlite" : "libqt6sql6-psql") +
                    "), which is missing");
    }
    std::string why;
    if (!Connect(db, target, &impl->postgres, &why)) return refuse(why);
    const auto version = VersionOf(db, impl->postgres, &why);
    if (!version) return refuse(why);
    if (*version > kSchemaVersion) return refuse(NewerNote(*version));
    QSqlQuery q(db);
    if (!impl->postgres) {
      // Nothing is written before this test: locked or read-only ends here.
      if (!Run(q, "BEGIN IMMEDIATE", &why)) return refuse("cannot be written (" + why + ")");
      Run(q, "ROLLBACK", &why);
      // WAL: a reader never blocks the referee's turn; NORMAL: a commit is a
      // write to the WAL without a sync, kept through a killed process.
      // EXCLUSIVE: one referee per file (several share a PostgreSQL league),
      // and no file lock taken and given back at every turn.
      if (!Run(q, "PRAGMA journal_mode = WAL", &why) || !Run(q, "PRAGMA synchronous = NORMAL", &why) ||
          !Run(q, "PRAGMA foreign_keys = ON", &why) || !Run(q, "PRAGMA locking_mode = EXCLUSIVE", &why))
        return refuse("cannot be set up (" + why + ")");
    }
    if (!Migrate(db, impl->postgres, *version, &why)) {
      if (why.rfind("was written by a newer", 0) == 0) return refuse(why);
      return refuse("cannot be written (" + why + ")");
    }
    impl->player.emplace(db);
    impl->player->prepare(QStringLiteral(
        "INSERT INTO league_players (match_id, name, kills, deaths, in_play, seen_ms, team)"
        " VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (match_id, name) DO UPDATE SET"
        " kills = excluded.kills, deaths = excluded.deaths, in_play = excluded.in_play,"
        " seen_ms = excluded.seen_ms, team = excluded.team"));
    impl->event.emplace(db);
    impl->event->prepare(QStringLiteral(
        "INSERT INTO league_events (match_id, seq, at_ms, kind, text) VALUES (?, ?, ?, ?, ?)"));
    const char* control[] = {impl->postgres ? "BEGIN" : "BEGIN IMMEDIATE", "COMMIT", "ROLLBACK"};
    for (int i = 0; i < 3; ++i) {
      impl->controlText[i] = QString::fromLatin1(control[i]);
      impl->control[i].emplace(db);
      if (!impl->postgres) impl->control[i]->prepare(impl->controlText[i]);
    }
    impl->match.emplace(db);
    QString set;
    for (const QString& column : QString::fromLatin1(kMatchColumns).split(',')) {
      if (!set.isEmpty()) set += ',';
      set += column.trimmed() + QStringLiteral(" = ?");
    }
    impl->match->prepare(QStringLiteral("UPDATE league_matches SET ") + set +
                         QStringLiteral(" WHERE id = ?"));
  }
  return std::unique_ptr<Store>(new Store(std::move(impl), shown));
}

bool Store::Begin() {
  if (d_->Exec(Impl::kBegin)) return true;
  error_ = Why(d_->ControlError(Impl::kBegin));
  return false;
}

bool Store::Commit() {
  if (d_->Exec(Impl::kCommit)) return true;
  error_ = Why(d_->ControlError(Impl::kCommit));
  Rollback();
  return false;
}

void Store::Rollback() { d_->Exec(Impl::kRollback); }

int64_t Store::NewMatch(const std::string& arena, const std::string& program, const MatchRow& row) {
  QSqlQuery q(d_->db());
  QString marks;
  for (int i = 0; i < kMatchColumnCount + 2; ++i) marks += i ? QStringLiteral(", ?") : QStringLiteral("?");
  q.prepare(QStringLiteral("INSERT INTO league_matches (arena, program, ") +
            QString::fromLatin1(kMatchColumns) + QStringLiteral(") VALUES (") + marks +
            QStringLiteral(") RETURNING id"));
  q.addBindValue(Q(arena));
  q.addBindValue(Q(program));
  BindRow(q, row);
  if (!q.exec() || !q.next()) {
    error_ = Why(q.lastError());
    return 0;
  }
  const int64_t id = q.value(0).toLongLong();
  if (hook_) hook_();
  return id;
}

bool Store::WriteMatch(int64_t id, const MatchRow& row) {
  QSqlQuery& q = *d_->match;
  BindRow(q, row);
  q.addBindValue(static_cast<qlonglong>(id));
  if (!q.exec()) {
    error_ = Why(q.lastError());
    return false;
  }
  if (hook_) hook_();
  return true;
}

bool Store::WritePlayer(int64_t match, const PlayerFigures& p, int64_t seen_ms) {
  QSqlQuery& q = *d_->player;
  q.addBindValue(static_cast<qlonglong>(match));
  q.addBindValue(Q(p.name));
  q.addBindValue(p.kills);
  q.addBindValue(p.deaths);
  q.addBindValue(p.inPlay ? 1 : 0);
  q.addBindValue(static_cast<qlonglong>(seen_ms));
  q.addBindValue(Q(p.team));
  if (!q.exec()) {
    error_ = Why(q.lastError());
    return false;
  }
  if (hook_) hook_();
  return true;
}

bool Store::WriteEvent(int64_t match, int64_t seq, int64_t at_ms, const std::string& kind,
                       const std::string& text) {
  QSqlQuery& q = *d_->event;
  q.addBindValue(static_cast<qlonglong>(match));
  q.addBindValue(static_cast<qlonglong>(seq));
  q.addBindValue(static_cast<qlonglong>(at_ms));
  q.addBindValue(Q(kind));
  q.addBindValue(Q(text));
  if (!q.exec()) {
    error_ = Why(q.lastError());
    return false;
  }
  if (hook_) hook_();
  return true;
}

bool Store::SetSynchronous(const std::string& mode) {
  if (d_->postgres || (mode != "OFF" && mode != "NORMAL" && mode != "FULL")) return false;
  QSqlQuery q(d_->db());
  return Run(q, "PRAGMA synchronous = " + mode, &error_);
}

bool Store::SetState(int64_t match, const std::string& state) {
  QSqlQuery q(d_->db());
  q.prepare(QStringLiteral("UPDATE league_matches SET state = ? WHERE id = ?"));
  q.addBindValue(Q(state));
  q.addBindValue(static_cast<qlonglong>(match));
  if (q.exec()) return true;
  error_ = Why(q.lastError());
  return false;
}

namespace {

std::vector<PlayerFigures> PlayersOf(QSqlDatabase db, int64_t match) {
  QSqlQuery q(db);
  q.prepare(QStringLiteral("SELECT name, kills, deaths, in_play, team FROM league_players"
                           " WHERE match_id = ? ORDER BY kills DESC, deaths, name"));
  q.addBindValue(static_cast<qlonglong>(match));
  std::vector<PlayerFigures> players;
  if (!q.exec()) return players;
  while (q.next())
    players.push_back({S(q.value(0)), q.value(1).toInt(), q.value(2).toInt(), q.value(3).toInt() != 0,
                       S(q.value(4))});
  return players;
}

std::vector<StoredMatch> Matches(QSqlDatabase db, const QString& where,
                                 const std::vector<QVariant>& values, bool with_players) {
  QSqlQuery q(db);
  q.prepare(QStringLiteral("SELECT id, arena, program, ") + QString::fromLatin1(kMatchColumns) +
            QStringLiteral(", (SELECT COALESCE(MAX(seq), 0) FROM league_events e WHERE e.match_id = m.id)"
                           " FROM league_matches m ") + where);
  for (const QVariant& v : values) q.addBindValue(v);
  std::vector<StoredMatch> found;
  if (!q.exec()) return found;
  while (q.next()) {
    StoredMatch m;
    m.id = q.value(0).toLongLong();
    m.arena = S(q.value(1));
    m.program = S(q.value(2));
    m.row = ReadRow(q, 3);
    m.lastSeq = q.value(3 + kMatchColumnCount).toLongLong();
    found.push_back(std::move(m));
  }
  if (with_players)
    for (StoredMatch& m : found) m.players = PlayersOf(db, m.id);
  return found;
}

// A player won the match alone, or played for the team that won it.
#define WON "(m.winner = p.name OR (m.winning_team <> '' AND m.winning_team = p.team))"

const char* kCareerSelect =
    "SELECT p.name, COUNT(*),"
    " SUM(CASE WHEN " WON " THEN 1 ELSE 0 END), SUM(p.kills), SUM(p.deaths), MAX(p.kills),"
    " (SELECT q.match_id FROM league_players q JOIN league_matches n ON n.id = q.match_id"
    "   WHERE q.name = p.name AND n.state = 'ended' ORDER BY q.kills DESC, q.match_id LIMIT 1),"
    " (SELECT MAX(r.seen_ms) FROM league_players r WHERE r.name = p.name)"
    " FROM league_players p JOIN league_matches m ON m.id = p.match_id"
    " WHERE m.state = 'ended' AND (p.kills > 0 OR p.deaths > 0 OR p.in_play = 1) ";

Career ReadCareer(const QSqlQuery& q) {
  Career c;
  c.name = S(q.value(0));
  c.matches = q.value(1).toInt();
  c.wins = q.value(2).toInt();
  c.kills = q.value(3).toInt();
  c.deaths = q.value(4).toInt();
  c.bestKills = q.value(5).toInt();
  c.bestMatch = q.value(6).toLongLong();
  c.lastSeenMs = q.value(7).toLongLong();
  return c;
}

}  // namespace

std::vector<StoredMatch> Store::Running(const std::string& arena, const std::string& program) {
  return Matches(d_->db(), QStringLiteral("WHERE arena = ? AND program = ? AND state = 'running' ORDER BY id"),
                 {Q(arena), Q(program)}, false);
}

std::optional<StoredMatch> Store::Load(int64_t match) {
  auto found = Matches(d_->db(), QStringLiteral("WHERE id = ?"), {static_cast<qlonglong>(match)}, true);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::vector<Career> Store::Leaderboard(int limit) {
  QSqlQuery q(d_->db());
  q.prepare(QString::fromLatin1(kCareerSelect) +
            QStringLiteral("GROUP BY p.name ORDER BY SUM(p.kills) DESC, p.name LIMIT ?"));
  q.addBindValue(limit);
  std::vector<Career> careers;
  if (!q.exec()) return careers;
  while (q.next()) careers.push_back(ReadCareer(q));
  return careers;
}

std::optional<Career> Store::CareerOf(const std::string& name) {
  QSqlQuery q(d_->db());
  q.prepare(QString::fromLatin1(kCareerSelect) + QStringLiteral("AND p.name = ? GROUP BY p.name"));
  q.addBindValue(Q(name));
  if (!q.exec() || !q.next()) return std::nullopt;
  return ReadCareer(q);
}

std::vector<StoredMatch> Store::LastMatches(int limit) {
  return Matches(d_->db(),
                 QStringLiteral("WHERE state <> 'running' AND started_ms >= 0 ORDER BY id DESC LIMIT ?"),
                 {limit}, true);
}

std::vector<HistoryEntry> Store::History(const std::string& name, int limit) {
  QSqlQuery q(d_->db());
  q.prepare(QStringLiteral(
      "SELECT m.id, m.arena, m.program, m.started_ms, m.ended_ms, m.state, p.kills, p.deaths,"
      " " WON " FROM league_players p JOIN league_matches m ON m.id = p.match_id"
      " WHERE p.name = ? AND m.started_ms >= 0 ORDER BY m.id DESC LIMIT ?"));
  q.addBindValue(Q(name));
  q.addBindValue(limit);
  std::vector<HistoryEntry> history;
  if (!q.exec()) return history;
  while (q.next()) {
    history.push_back({q.value(0).toLongLong(), S(q.value(1)), S(q.value(2)), q.value(3).toLongLong(),
                       q.value(4).toLongLong(), S(q.value(5)), q.value(6).toInt(), q.value(7).toInt(),
                       q.value(8).toBool()});
  }
  return history;
}

std::vector<std::string> Store::Events(int64_t match, const std::string& kind) {
  QSqlQuery q(d_->db());
  q.prepare(QStringLiteral("SELECT text FROM league_events WHERE match_id = ? AND kind = ? ORDER BY seq"));
  q.addBindValue(static_cast<qlonglong>(match));
  q.addBindValue(Q(kind));
  std::vector<std::string> lines;
  if (!q.exec()) return lines;
  while (q.next()) lines.push_back(S(q.value(0)));
  return lines;
}

}  // namespace tarnel::league

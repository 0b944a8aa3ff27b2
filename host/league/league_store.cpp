#include "host/league/league_store.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "host/file_kind.h"
#include <nlohmann/json.hpp>

namespace tarnel::league {
namespace {

// PostgreSQL's text holds no NUL (and Qt's driver cuts its statement at
// one): a NUL from the world is stored, and looked up, as U+FFFD on either
// driver rather than stopping the league's writes.
std::string NoNul(const std::string& text) {
  if (text.find('\0') == std::string::npos) return text;
  std::string out;
  for (char c : text) out += c ? std::string(1, c) : std::string("\xEF\xBF\xBD");
  return out;
}

QString Q(const std::string& text) { return QString::fromStdString(NoNul(text)); }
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
      {
          // Came into play in the match, even without a frag: it counts as played.
          "ALTER TABLE league_players ADD COLUMN played INTEGER NOT NULL DEFAULT 0",
          "UPDATE league_players SET played = 1 WHERE kills > 0 OR deaths > 0 OR in_play = 1",
      },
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
  // An address that cannot be parsed is not echoed, since its password could not be found and
  // taken out.
  if (!url.isValid()) return "(an address that cannot be read)";
  url.setPassword(QString());
  return url.toString().toStdString();
}

}  // namespace

// Without a setting the caller's default decides; with one, the setting alone does. Apart from
// "off", "on" and the PostgreSQL scheme, any text is taken as a file path, so a misspelt word
// names a file.
Target ChooseTarget(const Settings& settings, bool on_by_default) {
  if (!settings.league) return on_by_default ? Target{Target::Kind::File, DefaultLeagueFile()} : Target{};
  const std::string& text = *settings.league;
  if (text == "off") return {};
  if (text == "on") return {Target::Kind::File, DefaultLeagueFile()};
  if (text.rfind(kPostgresScheme, 0) == 0) return {Target::Kind::Postgres, text};
  return {Target::Kind::File, text};
}

// Only names the file; Connect makes the folder when it is needed.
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

namespace {

// Prefers the database's own words and falls back to Qt's text. Trailing newlines and spaces are
// cut because the result is put inside brackets or a sentence.
std::string Why(const QSqlError& error) {
  std::string text = error.databaseText().toStdString();
  if (text.empty()) text = error.text().toStdString();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "an unknown error" : text;
}

Refusal Run(QSqlQuery& q, const std::string& sql) {
  if (q.exec(Q(sql))) return std::nullopt;
  return Why(q.lastError());
}

// --- an SQLite file and who holds it --------------------------------------

constexpr const char* kSides[] = {"-wal", "-shm"};
// Less room than this on the league's disk, after a failure, is its cause.
constexpr unsigned long long kRoomNeeded = 256 * 1024;

// One referee process holds a league file, by an advisory lock that SQLite
// never takes, so readers (sqlite3, a backup) still read it while it runs.
// Every store of the process on that file shares the hold, and the
// descriptors stay open until the last of them is gone: closing one would
// also give back the locks SQLite itself holds on the file.
struct FileHold {
  pid_t pid;  // a child forked since holds nothing: its parent does
  dev_t dev;
  ino_t ino;
  std::vector<int> fds;
};
std::mutex holds_lock;
std::vector<FileHold> holds;

// 0, or the errno of a lock that could not be taken (EWOULDBLOCK: held).
int TakeHold(int fd, const struct stat& file) {
  const std::lock_guard<std::mutex> lock(holds_lock);
  const pid_t self = getpid();
  for (FileHold& h : holds)
    if (h.pid == self && h.dev == file.st_dev && h.ino == file.st_ino) {
      h.fds.push_back(fd);
      return 0;
    }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno;
  holds.push_back({self, file.st_dev, file.st_ino, {fd}});
  return 0;
}

void GiveHold(const struct stat& file) {
  const std::lock_guard<std::mutex> lock(holds_lock);
  for (auto it = holds.begin(); it != holds.end(); ++it) {
    if (it->pid != getpid() || it->dev != file.st_dev || it->ino != file.st_ino) continue;
    if (it->fds.size() > 1) {
      it->fds.pop_back();  // kept open with the others, closed with the last
      return;
    }
    for (int fd : it->fds) close(fd);
    holds.erase(it);
    return;
  }
}

// Who holds it, as the next referee is told.
std::string HolderText() {
  char host[HOST_NAME_MAX + 1] = {};
  gethostname(host, sizeof host - 1);
  return "process " + std::to_string(getpid()) + " on host " + host;
}

}  // namespace

struct Store::Impl {
  QString connection;
  bool postgres = false;
  // SQLite: each statement prepared once, in-process, one row at a time.
  std::optional<QSqlQuery> upsert, player, event, state;
  // Begin, commit, rollback: prepared on SQLite; PostgreSQL prepares no
  // transaction control, so there the text is sent.
  enum Control { kBegin, kCommit, kRollback };
  std::optional<QSqlQuery> control[3];
  QString controlText[3];
  // PostgreSQL: a match's changes as one statement, with and without its row.
  std::optional<QSqlQuery> changes[2];

  // An SQLite file: the path SQLite opens (links resolved), the file held,
  // and what an open that is refused takes back: the file if it made it,
  // the side files SQLite made.
  std::string file;
  struct stat found {};
  int fd = -1;
  bool held = false, made = false, ready = false;
  bool hadSide[2] = {false, false};
  // Committed since the main file last took the WAL in, and when that was seen.
  bool unsettled = false;
  int64_t unsettledSince = -1;

  bool Exec(Control which) {
    return postgres ? control[which]->exec(controlText[which]) : control[which]->exec();
  }
  QSqlError ControlError(Control which) const { return control[which]->lastError(); }

  QSqlDatabase db() const { return QSqlDatabase::database(connection, false); }
  void Prepare(QSqlDatabase& db);
  ~Impl() {
    // A lost server's statements go with its driver: nothing is sent to free
    // them, and nothing is told on standard error.
    if (!db().isOpen()) QSqlDatabase::removeDatabase(connection);
    for (auto* q : {&upsert, &player, &event, &state, &control[0], &control[1], &control[2],
                    &changes[0], &changes[1]})
      q->reset();
    {
      QSqlDatabase d = db();
      d.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (held && !ready) {
      for (int i = 0; i < 2; ++i)
        if (!hadSide[i]) unlink((file + kSides[i]).c_str());
      if (made) unlink(file.c_str());
    }
    if (held) {
      GiveHold(found);
    } else if (fd >= 0) {
      close(fd);
    }
  }
};

namespace {

constexpr const char* kHeld = "held";

// Opens the league file itself and holds it: never another kind of file,
// another user's, or one made at the end of a link to nothing.
Refusal OpenFile(Store::Impl& d, const std::string& path) {
  struct stat found {};
  if (stat(path.c_str(), &found) == 0) {
    if (!S_ISREG(found.st_mode)) {
      return "is " + NotRegularFile(found.st_mode);
    }
    if (std::string owner = ForeignOwner(found); !owner.empty()) {
      return owner;
    }
    d.fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d.fd < 0) {
      const int e = errno;
      return e == EROFS                  ? "is on a read-only file system"
               : e == EACCES || e == EPERM ? "is read-only for this user"
                                           : FileFailure("cannot be opened", e);
    }
  } else if (errno == ENOENT) {
    struct stat link {};
    if (lstat(path.c_str(), &link) == 0) {
      return "is a symbolic link to a file that does not exist; the league makes no file there";
    }
    if (!QDir().mkpath(QFileInfo(Q(path)).absolutePath())) {
      return "cannot be made: its folder cannot be made";
    }
    d.fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    if (d.fd < 0) {
      const int e = errno;
      return e == EROFS                     ? "cannot be made: its folder is on a read-only file system"
               : e == EACCES || e == EPERM    ? "cannot be made: its folder is read-only for this user"
               : e == ENOSPC || e == EDQUOT   ? "cannot be made: no space is left on its disk"
                                              : FileFailure("cannot be made", e);
    }
    d.made = true;
  } else {
    return FileFailure("cannot be examined", errno);
  }
  // What was opened is what was checked, and SQLite opens it by a path
  // without links, so a link changed meanwhile leads it nowhere else.
  char real[PATH_MAX];
  struct stat again {};
  if (fstat(d.fd, &d.found) != 0 || !S_ISREG(d.found.st_mode) || !ForeignOwner(d.found).empty() ||
      (!d.made && (d.found.st_dev != found.st_dev || d.found.st_ino != found.st_ino)) ||
      !realpath(path.c_str(), real) || stat(real, &again) != 0 || again.st_dev != d.found.st_dev ||
      again.st_ino != d.found.st_ino) {
    return "changed while it was being opened";
  }
  d.file = real;
  if (const int e = TakeHold(d.fd, d.found); e != 0) {
    return e == EWOULDBLOCK ? kHeld : FileFailure("cannot be locked", e);
  }
  d.held = true;
  for (int i = 0; i < 2; ++i) {
    struct stat side {};
    if (lstat((d.file + kSides[i]).c_str(), &side) != 0) continue;
    d.hadSide[i] = true;
    const std::string name = std::string("has a ") + kSides[i] + " file that ";
    if (!S_ISREG(side.st_mode)) {
      return name + "is " + (S_ISLNK(side.st_mode) ? "a symbolic link" : FileKind(side.st_mode)) +
               ", not a regular file";
    }
    if (std::string owner = ForeignOwner(side); !owner.empty()) {
      return name + owner;
    }
  }
  return std::nullopt;
}

// The referee holding the file, as it wrote itself in.
std::string HeldNote(QSqlDatabase& db, const std::string& file) {
  std::string holder;
  db.setDatabaseName(Q(file));
  db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=100"));
  if (db.open()) {
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("SELECT value FROM league_meta WHERE name = 'holder'")) && q.next())
      holder = " (" + S(q.value(0)) + ")";
  }
  return "is held by another referee" + holder +
         ", and a league file serves one referee at a time (several share a PostgreSQL league)";
}

// What is wrong with the file, its folder or its disk that SQLite could not
// write, in words; nothing when none of them is.
Refusal WriteTrouble(const std::string& file) {
  const std::string folder = QFileInfo(Q(file)).absolutePath().toStdString();
  if (faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0)
    return errno == EROFS ? "is on a read-only file system" : "is read-only for this user";
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0)
    return errno == EROFS ? "is on a read-only file system"
                          : "is in a folder this user cannot write (" + folder +
                                "), where the league keeps its -wal and -shm files";
  struct statvfs disk {};
  if (statvfs(folder.c_str(), &disk) == 0 &&
      static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize < kRoomNeeded)
    return "cannot be written: no space is left on its disk";
  return std::nullopt;
}

// An SQLite failure at open, in words: "not a readable SQLite database" only
// for a file that is not one.
std::string Trouble(const std::string& file, const std::string& why, const std::string& otherwise) {
  if (why.find("not a database") != std::string::npos)
    return "is not a readable SQLite database (" + why + ")";
  if (why.find("malformed") != std::string::npos) return "is a damaged SQLite database (" + why + ")";
  if (Refusal words = WriteTrouble(file)) return *words;
  if (why.find("locked") != std::string::npos || why.find("busy") != std::string::npos)
    return "is locked by another program (" + why + ")";
  return otherwise + " (" + why + ")";
}

// libpq's quoting: no value can end its quotes and add a keyword.
QString Quoted(QString value) {
  value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  value.replace(QLatin1Char('\''), QStringLiteral("\\'"));
  return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// Connects without writing anything.
Refusal Connect(QSqlDatabase& db, const Target& target, Store::Impl& d) {
  if (target.kind == Target::Kind::File) {
    if (Refusal why = OpenFile(d, target.where)) {
      if (*why == kHeld) return HeldNote(db, d.file);
      return why;
    }
    db.setDatabaseName(Q(d.file));
    // A writer elsewhere is waited for briefly, never for long: the turn waits.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=100"));
    d.postgres = false;
  } else {
    const QUrl url(Q(target.where));
    if (!url.isValid()) {
      return "is not an address that can be read";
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
    // Only libpq's plain options pass, each value quoted. Qt turns every ';'
    // of the options into a space, and none of them needs a control
    // character: a value holding either is refused.
    QString timeout = QStringLiteral("connect_timeout=5");
    QStringList options;
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
      static const QStringList allowed{"sslmode", "connect_timeout", "application_name",
                                       "sslrootcert", "target_session_attrs"};
      if (key == QStringLiteral("host")) continue;
      if (!allowed.contains(key)) {
        return "has an option that is not used here (" + key.toStdString() + ")";
      }
      const bool odd = std::any_of(value.begin(), value.end(), [](QChar c) {
        return c == QLatin1Char(';') || c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control;
      });
      if (odd) {
        return "has an option whose value holds a control character or ';' (" + key.toStdString() + ")";
      }
      if (key == QStringLiteral("connect_timeout")) {
        timeout.clear();
      }
      options << key + '=' + Quoted(value);
    }
    if (!timeout.isEmpty()) options.prepend(timeout);
    db.setConnectOptions(options.join(';'));
    d.postgres = true;
  }
  if (!db.open()) {
    const std::string why = Why(db.lastError());
    return d.postgres ? "cannot be opened (" + why + ")" : Trouble(d.file, why, "cannot be opened");
  }
  return std::nullopt;
}

// The schema version it holds; 0 when new. Reads only.
Outcome<int> VersionOf(QSqlDatabase& db, bool postgres, const std::string& file) {
  QSqlQuery q(db);
  if (!postgres) {
    // Reading the header and every page first: a damaged file goes no further.
    if (Refusal why = Run(q, "PRAGMA quick_check")) return Refuse{Trouble(file, *why, "cannot be read")};
    if (!q.next() || q.value(0).toString() != QStringLiteral("ok"))
      return Refuse{"is a damaged SQLite database (" + S(q.value(0)) + ")"};
    if (Refusal why = Run(q, "SELECT name FROM sqlite_master WHERE type = 'table'")) return Refuse{*why};
    bool any = false, meta = false;
    while (q.next()) {
      any = true;
      meta = meta || q.value(0).toString() == QStringLiteral("league_meta");
    }
    if (any && !meta) return Refuse{"holds another program's tables, not a league"};
    if (!meta) return 0;
  } else {
    if (Refusal why = Run(q, "SELECT to_regclass('league_meta') IS NOT NULL")) return Refuse{*why};
    if (!q.next() || !q.value(0).toBool()) return 0;
  }
  if (Refusal why = Run(q, "SELECT value FROM league_meta WHERE name = 'schema'")) return Refuse{*why};
  if (!q.next()) return Refuse{"has no schema version"};
  bool ok = false;
  const int version = q.value(0).toString().toInt(&ok);
  if (!ok || version < 1) return Refuse{"has a schema version that cannot be read"};
  return version;
}

// Open recognises this reason by its opening words to avoid wrapping it in another message, so the
// two texts must change together.
std::string NewerNote(int version) {
  return "was written by a newer tarnel (league schema " + std::to_string(version) +
         "; this program knows up to " + std::to_string(kSchemaVersion) + ")";
}

Refusal Migrate(QSqlDatabase& db, bool postgres, int from) {
  QSqlQuery q(db);
  if (Refusal why = Run(q, postgres ? "BEGIN" : "BEGIN IMMEDIATE")) return why;
  const auto fail = [&](Refusal why) {
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    return why;
  };
  int version = from;
  if (postgres) {
    // "already exists, skipping" is no news for the operator.
    if (Refusal why = Run(q, "SET LOCAL client_min_messages = warning")) return fail(why);
    // Referees starting together migrate one after the other.
    if (Refusal why = Run(q, "SELECT pg_advisory_xact_lock(727463)")) return fail(why);
    if (Refusal why =
            Run(q, "CREATE TABLE IF NOT EXISTS league_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)"))
      return fail(why);
    version = VersionOf(db, true, {}).value_or(0);
    if (version > kSchemaVersion) return fail(NewerNote(version));
  } else if (version == 0) {
    if (Refusal why = Run(q, "CREATE TABLE league_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)"))
      return fail(why);
  }
  const std::string id = postgres ? "id BIGSERIAL PRIMARY KEY" : "id INTEGER PRIMARY KEY";
  for (int v = version + 1; v <= kSchemaVersion; ++v) {
    for (std::string sql : Migrations()[static_cast<std::size_t>(v - 1)]) {
      if (const std::size_t at = sql.find("{ID}"); at != std::string::npos) sql.replace(at, 4, id);
      if (const std::size_t at = sql.find("{KEYED}"); at != std::string::npos)
        sql.replace(at, 7, postgres ? "" : " WITHOUT ROWID");
      if (Refusal why = Run(q, sql)) return fail(why);
    }
  }
  // Also the write test: a file or role that cannot be written stops here.
  // A file's holder writes itself in, for the next referee to be told.
  const auto put = [&](const char* name, const std::string& value) -> Refusal {
    q.prepare(QStringLiteral("INSERT INTO league_meta (name, value) VALUES (?, ?) "
                             "ON CONFLICT (name) DO UPDATE SET value = excluded.value"));
    q.addBindValue(QString::fromLatin1(name));
    q.addBindValue(Q(value));
    if (q.exec()) return std::nullopt;
    return Why(q.lastError());
  };
  if (Refusal why = put("schema", std::to_string(kSchemaVersion))) return fail(why);
  if (!postgres)
    if (Refusal why = put("holder", HolderText())) return fail(why);
  if (Refusal why = Run(q, "COMMIT")) return fail(why);
  return std::nullopt;
}

// Every column of the match row, set from the statement's values.
QString MatchUpsert() {
  QString marks, set;
  for (int i = 0; i < kMatchColumnCount + 3; ++i) marks += i ? QStringLiteral(", ?") : QStringLiteral("?");
  for (const QString& column : QString::fromLatin1(kMatchColumns).split(',')) {
    if (!set.isEmpty()) set += QStringLiteral(", ");
    set += column.trimmed() + QStringLiteral(" = excluded.") + column.trimmed();
  }
  return QStringLiteral("INSERT INTO league_matches (id, arena, program, ") +
         QString::fromLatin1(kMatchColumns) + QStringLiteral(") VALUES (") + marks +
         QStringLiteral(") ON CONFLICT (id) DO UPDATE SET ") + set;
}

const char* kPlayerSet =
    " ON CONFLICT (match_id, name) DO UPDATE SET kills = excluded.kills, deaths = excluded.deaths,"
    " in_play = excluded.in_play, played = excluded.played, seen_ms = excluded.seen_ms,"
    " team = excluded.team";

// Gives each opened store its own connection name; Qt would replace an existing connection when a
// name is used twice.
std::atomic<int> connections{0};

}  // namespace

void Store::Impl::Prepare(QSqlDatabase& db) {
  Impl& impl = *this;
  const char* control[] = {impl.postgres ? "BEGIN" : "BEGIN IMMEDIATE", "COMMIT", "ROLLBACK"};
  for (int i = 0; i < 3; ++i) {
    impl.controlText[i] = QString::fromLatin1(control[i]);
    impl.control[i].emplace(db);
    if (!impl.postgres) impl.control[i]->prepare(impl.controlText[i]);
  }
  impl.state.emplace(db);
  impl.state->prepare(QStringLiteral("UPDATE league_matches SET state = ? WHERE id = ?"));
  if (impl.postgres) {
    // Data-modifying WITHs: the row, the players and the lines in one
    // statement, so one round trip, its own transaction.
    const QString rest = QStringLiteral(
        "p AS (INSERT INTO league_players (match_id, name, kills, deaths, in_play, played, seen_ms, team)"
        " SELECT ?::bigint, x.name, x.kills, x.deaths, x.in_play, x.played, x.seen_ms, x.team"
        " FROM jsonb_to_recordset(?::jsonb) AS x(name text, kills integer, deaths integer,"
        " in_play integer, played integer, seen_ms bigint, team text)") + QString::fromLatin1(kPlayerSet) + QStringLiteral("),"
        " e AS (INSERT INTO league_events (match_id, seq, at_ms, kind, text)"
        " SELECT ?::bigint, x.seq, x.at_ms, x.kind, x.text"
        " FROM jsonb_to_recordset(?::jsonb) AS x(seq bigint, at_ms bigint, kind text, text text)"
        " ON CONFLICT (match_id, seq) DO NOTHING) SELECT 1");
    impl.changes[0].emplace(db);
    impl.changes[0]->prepare(QStringLiteral("WITH ") + rest);
    impl.changes[1].emplace(db);
    impl.changes[1]->prepare(QStringLiteral("WITH m AS (") + MatchUpsert() + QStringLiteral("), ") + rest);
    return;
  }
  impl.upsert.emplace(db);
  impl.upsert->prepare(MatchUpsert());
  impl.player.emplace(db);
  impl.player->prepare(QStringLiteral(
      "INSERT INTO league_players (match_id, name, kills, deaths, in_play, played, seen_ms, team)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?)") + QString::fromLatin1(kPlayerSet));
  impl.event.emplace(db);
  impl.event->prepare(QStringLiteral(
      "INSERT INTO league_events (match_id, seq, at_ms, kind, text) VALUES (?, ?, ?, ?, ?)"
      " ON CONFLICT (match_id, seq) DO NOTHING"));
}

Store::Store(std::unique_ptr<Impl> impl, std::string shown)
    : d_(std::move(impl)), shown_(std::move(shown)) {}

Store::~Store() = default;

Outcome<std::unique_ptr<Store>> Store::Open(const Target& target) {
  const std::string shown = "League " + Shown(target);
  const auto refuse = [&](const std::string& why) {
    return Refuse{shown + " " + why + ": it is left as it is and the league is off for this run."};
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
    if (Refusal why = Connect(db, target, *impl)) return refuse(*why);
    const bool postgres = impl->postgres;
    const std::string& file = impl->file;
    const Outcome<int> version = VersionOf(db, postgres, file);
    if (!version) return refuse(version.why());
    if (*version > kSchemaVersion) return refuse(NewerNote(*version));
    const auto unwritable = [&](const char* otherwise, const std::string& why) {
      return refuse(postgres ? std::string(otherwise) + " (" + why + ")" : Trouble(file, why, otherwise));
    };
    QSqlQuery q(db);
    if (!postgres) {
      // Nothing is written before this test: locked or read-only ends here.
      if (Refusal why = Run(q, "BEGIN IMMEDIATE")) return unwritable("cannot be written", *why);
      (void)Run(q, "ROLLBACK");
      // WAL: a reader never blocks the referee's turn, nor the referee a
      // reader; NORMAL: a commit is a write to the WAL without a sync, kept
      // through a killed process (Settle bounds what a power cut takes).
      Refusal why = Run(q, "PRAGMA journal_mode = WAL");
      if (!why) why = Run(q, "PRAGMA synchronous = NORMAL");
      if (!why) why = Run(q, "PRAGMA foreign_keys = ON");
      if (why) return unwritable("cannot be set up", *why);
    }
    if (Refusal why = Migrate(db, postgres, *version)) {
      if (why->rfind("was written by a newer", 0) == 0) return refuse(*why);
      return unwritable("cannot be written", *why);
    }
    impl->Prepare(db);
  }
  impl->ready = true;
  return std::unique_ptr<Store>(new Store(std::move(impl), shown));
}

bool Store::postgres() const { return d_->postgres; }

Refusal Store::Statement(bool ok, const QSqlQuery& q) {
  if (!ok) return Why(q.lastError());
  if (hook_) hook_();
  return std::nullopt;
}

Outcome<int64_t> Store::NextMatchId() {
  QSqlQuery q(d_->db());
  const char* sql = d_->postgres ? "SELECT nextval(pg_get_serial_sequence('league_matches', 'id'))"
                                 : "SELECT COALESCE(MAX(id), 0) + 1 FROM league_matches";
  if (Refusal why = Run(q, sql)) return Refuse{*why};
  if (!q.next()) return Refuse{"no id was given for a new match"};
  // SQLite's next id is the table's: one not yet written may be handed out.
  reserved_ = std::max<int64_t>(reserved_ + 1, q.value(0).toLongLong());
  return reserved_;
}

namespace {

void BindUpsert(QSqlQuery& q, int64_t id, const std::string& arena, const std::string& program,
                const MatchRow& row) {
  q.addBindValue(static_cast<qlonglong>(id));
  q.addBindValue(Q(arena));
  q.addBindValue(Q(program));
  BindRow(q, row);
}

std::string JsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Refusal Store::WriteSqlite(const std::string& arena, const std::string& program,
                           const std::vector<MatchChanges>& matches) {
  for (const MatchChanges& m : matches) {
    if (m.row) {
      QSqlQuery& q = *d_->upsert;
      BindUpsert(q, m.id, arena, program, *m.row);
      if (Refusal why = Statement(q.exec(), q)) return why;
    }
    for (const PlayerWrite& p : m.players) {
      QSqlQuery& q = *d_->player;
      q.addBindValue(static_cast<qlonglong>(m.id));
      q.addBindValue(Q(p.figures.name));
      q.addBindValue(p.figures.kills);
      q.addBindValue(p.figures.deaths);
      q.addBindValue(p.figures.inPlay ? 1 : 0);
      q.addBindValue(p.figures.played ? 1 : 0);
      q.addBindValue(static_cast<qlonglong>(p.seenMs));
      q.addBindValue(Q(p.figures.team));
      if (Refusal why = Statement(q.exec(), q)) return why;
    }
    for (const JournalLine& l : m.lines) {
      QSqlQuery& q = *d_->event;
      q.addBindValue(static_cast<qlonglong>(m.id));
      q.addBindValue(static_cast<qlonglong>(l.seq));
      q.addBindValue(static_cast<qlonglong>(l.atMs));
      q.addBindValue(Q(l.kind));
      q.addBindValue(Q(l.text));
      if (Refusal why = Statement(q.exec(), q)) return why;
    }
  }
  return std::nullopt;
}

Refusal Store::WritePostgres(const std::string& arena, const std::string& program,
                             const MatchChanges& m) {
  QSqlQuery& q = *d_->changes[m.row ? 1 : 0];
  if (m.row) BindUpsert(q, m.id, arena, program, *m.row);
  nlohmann::json players = nlohmann::json::array(), lines = nlohmann::json::array();
  for (const PlayerWrite& p : m.players)
    players.push_back({{"name", NoNul(p.figures.name)}, {"kills", p.figures.kills},
                       {"deaths", p.figures.deaths}, {"in_play", p.figures.inPlay ? 1 : 0},
                       {"played", p.figures.played ? 1 : 0}, {"seen_ms", p.seenMs},
                       {"team", NoNul(p.figures.team)}});
  for (const JournalLine& l : m.lines)
    lines.push_back({{"seq", l.seq}, {"at_ms", l.atMs}, {"kind", l.kind}, {"text", NoNul(l.text)}});
  q.addBindValue(static_cast<qlonglong>(m.id));
  q.addBindValue(Q(JsonText(players)));
  q.addBindValue(static_cast<qlonglong>(m.id));
  q.addBindValue(Q(JsonText(lines)));
  return Statement(q.exec(), q);
}

Refusal Store::Write(const std::string& arena, const std::string& program,
                     const std::vector<MatchChanges>& matches, const std::vector<StateChange>& states) {
  // PostgreSQL: a statement alone is its own transaction.
  if (!d_->db().isOpen()) return "the connection is closed";
  const bool alone = d_->postgres && matches.size() == 1 && states.empty();
  if (alone) return WritePostgres(arena, program, matches.front());
  if (!d_->Exec(Impl::kBegin)) return Why(d_->ControlError(Impl::kBegin));
  Refusal why;
  if (d_->postgres) {
    for (std::size_t i = 0; !why && i < matches.size(); ++i) why = WritePostgres(arena, program, matches[i]);
  } else {
    why = WriteSqlite(arena, program, matches);
  }
  for (std::size_t i = 0; !why && i < states.size(); ++i) {
    QSqlQuery& q = *d_->state;
    q.addBindValue(Q(states[i].state));
    q.addBindValue(static_cast<qlonglong>(states[i].match));
    why = Statement(q.exec(), q);
  }
  if (!why && d_->Exec(Impl::kCommit)) {
    d_->unsettled = !d_->postgres;
    return std::nullopt;
  }
  if (!why) why = Why(d_->ControlError(Impl::kCommit));
  if (d_->db().isOpen()) d_->Exec(Impl::kRollback);
  return why;
}

bool Store::Unsettled() const { return d_->unsettled; }

void Store::Settle(int64_t now_ms) {
  Impl& d = *d_;
  if (!d.unsettled) return;
  if (d.unsettledSince < 0 || now_ms < d.unsettledSince) d.unsettledSince = now_ms;
  if (now_ms - d.unsettledSince < kSettleMs) return;
  // PASSIVE never waits for a reader; what a reader still reads is taken
  // in at a later turn.
  QSqlQuery q(d.db());
  const bool whole = q.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")) && q.next() &&
                     q.value(0).toInt() == 0 && q.value(1).toInt() == q.value(2).toInt();
  d.unsettled = !whole;
  d.unsettledSince = whole ? -1 : now_ms - kSettleMs + kSettleMs / 4;
}

Refusal Store::SetSynchronous(const std::string& mode) {
  if (d_->postgres) return "a PostgreSQL league has no synchronous mode";
  if (mode != "OFF" && mode != "NORMAL" && mode != "FULL")
    return "the synchronous mode is OFF, NORMAL or FULL, not " + mode;
  QSqlQuery q(d_->db());
  return Run(q, "PRAGMA synchronous = " + mode);
}

Refusal Store::SetState(int64_t match, const std::string& state) {
  QSqlQuery q(d_->db());
  q.prepare(QStringLiteral("UPDATE league_matches SET state = ? WHERE id = ?"));
  q.addBindValue(Q(state));
  q.addBindValue(static_cast<qlonglong>(match));
  if (q.exec()) return std::nullopt;
  return Why(q.lastError());
}

namespace {

std::vector<PlayerFigures> PlayersOf(QSqlDatabase db, int64_t match) {
  QSqlQuery q(db);
  q.prepare(QStringLiteral("SELECT name, kills, deaths, in_play, played, team FROM league_players"
                           " WHERE match_id = ? ORDER BY kills DESC, deaths, name"));
  q.addBindValue(static_cast<qlonglong>(match));
  std::vector<PlayerFigures> players;
  if (!q.exec()) return players;
  while (q.next())
    players.push_back({S(q.value(0)), q.value(1).toInt(), q.value(2).toInt(), q.value(3).toInt() != 0,
                       q.value(4).toInt() != 0, S(q.value(5))});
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
    // An older referee still writing a shared league leaves played at 0:
    // what it counted counts.
    " WHERE m.state = 'ended' AND (p.played = 1 OR p.kills > 0 OR p.deaths > 0 OR p.in_play = 1) ";

// Reads by position, so its order must follow the columns of kCareerSelect.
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

// Oldest first, without players. League's constructor depends on this order when it walks from the
// back to find the newest.
std::vector<StoredMatch> Store::Running(const std::string& arena, const std::string& program) {
  return Matches(d_->db(), QStringLiteral("WHERE arena = ? AND program = ? AND state = 'running' ORDER BY id"),
                 {Q(arena), Q(program)}, false);
}

// Unlike Running, brings the players along. Nothing is returned both for an unknown id and for a
// failed query.
std::optional<StoredMatch> Store::Load(int64_t match) {
  auto found = Matches(d_->db(), QStringLiteral("WHERE id = ?"), {static_cast<qlonglong>(match)}, true);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

// Ordered by total kills over the counted matches, with equal totals by name, so the order does
// not change between two calls on the same data.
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
  // GROUP BY matters even for one name: without it the sums would give one row of NULLs for an
  // unknown player, and with it there is no row and so no career.
  q.prepare(QString::fromLatin1(kCareerSelect) + QStringLiteral("AND p.name = ? GROUP BY p.name"));
  q.addBindValue(Q(name));
  if (!q.exec() || !q.next()) return std::nullopt;
  return ReadCareer(q);
}

// Newest first, by id. Leaves out the running match and those that never began, whose start is
// negative; interrupted and abandoned ones are listed along with the ended.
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

// Gives the texts of one kind in the order they were noted. An empty list can mean no such lines
// or a failed query.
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

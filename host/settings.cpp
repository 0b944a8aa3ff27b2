/*
 * Turns stored names and texts into a Settings value, and checks the raw text of a settings file.
 * CheckSettingsFile tests the file's kind and size, reads it and passes the text to
 * CheckSettingsText, which accepts only blank lines, comments, groups and pairs. Separately,
 * ReadStoredSettings looks each stored name up in the table of Entries(), whose functions both
 * validate and store. A value that fails leaves its field alone and becomes a note, so one bad
 * setting does not stop the others.
 */
#include "host/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <functional>

#include "match/numbers.h"
#include "match/ports/display_text.h"
#include "host/file_kind.h"
#include "match/team_play.h"

namespace tarnel {
namespace {

// One setting: how its text is applied, what it takes and what it keeps
// when its text cannot be used. A new setting is one line of the table.
struct Entry {
  const char* name;
  // Returns false without touching the settings when the text cannot be used; the wording of keeps
  // relies on that.
  std::function<bool(Settings&, const std::string&)> apply;
  std::string takes;  // "a whole number from 0 to 10000"
  std::string keeps;  // "it keeps its default, 12"
};

// Takes any text, the empty one included, so its message is needed only for a stored value that is
// no text. The default it quotes is read from a fresh Settings, so it follows a change made there.
Entry Text(const char* name, std::string Settings::*field) {
  return {name,
          [field](Settings& s, const std::string& text) {
            s.*field = text;
            return true;
          },
          "a text", "it keeps its default, \"" + Settings{}.*field + "\""};
}

// A code that no console box holds: unset, it matches nothing.
Entry Code(const char* name, std::optional<std::string> Settings::*field) {
  // An empty text still sets the field; only a value that is no text leaves it unset.
  return {name,
          [field](Settings& s, const std::string& text) {
            s.*field = text;
            return true;
          },
          "a text", "it stays unset and matches no object"};
}

// A file the program may write to: unset, nothing is written.
Entry Path(const char* name, std::optional<std::string> Settings::*field) {
  return {name,
          [field](Settings& s, const std::string& text) {
            // An empty path is refused rather than stored, so it cannot pass for a file that was
            // named.
            if (text.empty()) return false;
            s.*field = text;
            return true;
          },
          "a file path", "it stays unset and nothing is written"};
}

// "name" or "name:port", a name of letters, digits, dots and dashes or an
// IPv6 address in brackets.
bool IsHostName(std::string_view text) {
  std::string_view name = text;
  std::string_view port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    // At least two characters must stand between the brackets: in "[::]" close is 3, the least
    // that passes.
    if (close == std::string_view::npos || close < 3) return false;
    for (const char c : text.substr(1, close - 1))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    name = {};
    port = text.substr(close + 1);
    // After the bracket comes either nothing or a port with its colon, so "[::1]80" is refused.
    if (!port.empty() && !port.starts_with(':')) return false;
  } else {
    // port keeps its colon: "host:80" splits into "host" and ":80". A second colon stays in port
    // and fails the digit test at the end.
    const std::size_t colon = text.find(':');
    name = text.substr(0, colon);
    if (colon != std::string_view::npos) port = text.substr(colon);
    if (name.empty() || name.front() == '.' || name.front() == '-') return false;
    for (const char c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  }
  if (port.empty()) return true;
  // Only digits may follow the colon, whatever other forms ParseWhole may take.
  return ParseWhole(std::string(port.substr(1)), 1, 65535).has_value() &&
         port.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

// Words separated by blanks (or by any of separators).
std::vector<std::string> Words(const std::string& text, const char* separators = " \t") {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    // At the last word find_first_of gives npos, which min turns into the end of the text. Runs of
    // separators give no empty words: with " \t," the text "a,, b" gives a and b.
    const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// Host names separated by spaces (or commas, inside double quotes).
Entry Hosts(const char* name, std::vector<std::string> Settings::*field) {
  return {name,
          [field](Settings& s, const std::string& text) {
            std::vector<std::string> names = Words(text, " \t,");
            // One bad name refuses the whole list, so half a list is never stored. An empty text
            // gives an empty list, which passes.
            if (!std::all_of(names.begin(), names.end(), IsHostName)) return false;
            s.*field = std::move(names);
            return true;
          },
          "host names (name or name:port) separated by spaces", "no further name is admitted"};
}

// A file the program reads, such as a certificate.
Entry Input(const char* name, std::optional<std::string> Settings::*field) {
  // Path's refusal of an empty text is wanted here too; only the message changes, since its words
  // about writing do not fit a file that is read.
  Entry entry = Path(name, field);
  entry.keeps = "it stays unset";
  return entry;
}

// The check and its message are built from the same lo and hi, so the range told is the range
// applied.
Entry Whole(const char* name, int Settings::*field, int lo, int hi) {
  return {name,
          [field, lo, hi](Settings& s, const std::string& text) {
            const auto n = ParseWhole(text, lo, hi);
            if (n) s.*field = *n;
            return n.has_value();
          },
          "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi),
          "it keeps its default, " + std::to_string(Settings{}.*field)};
}

// Each word is checked at log-in, as the dialog checks its boxes.
Entry Position(const char* name, std::vector<std::string> Settings::*field) {
  return {name,
          [field](Settings& s, const std::string& text) {
            std::vector<std::string> words = Words(text);
            // Exactly four words, because LoginFromSettings reads indexes 0 to 3 of the list.
            if (words.size() != 4) return false;
            s.*field = std::move(words);
            return true;
          },
          "four numbers, NS WE Alt Rotation, separated by blanks",
          "it keeps its default, \"0 0 0 0\""};
}

// One of a few words, exactly as written.
Entry Choice(const char* name, std::vector<std::string> words,
             std::function<void(Settings&, const std::string&)> set, std::string keeps) {
  std::string takes;
  // Joins the words for the message: json, text and content become "json, text or content", and
  // two words become "on or off".
  for (std::size_t i = 0; i < words.size(); ++i)
    takes += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  return {name,
          [words, set](Settings& s, const std::string& text) {
            // set runs for a listed word only, so a table line that tests word == "on" may take
            // any other word as "off".
            if (std::find(words.begin(), words.end(), text) == words.end()) return false;
            set(s, text);
            return true;
          },
          takes, std::move(keeps)};
}

// Any text succeeds; a blank one replaces the list with an empty one.
Entry Names(const char* name, std::vector<std::string> Settings::*field) {
  return {name,
          [field](Settings& s, const std::string& text) {
            s.*field = Words(text);
            return true;
          },
          "names separated by blanks", "nobody is named"};
}

// The message says the setting stays off, so this suits a field that is false by default.
// worldBoard takes the same two words but has its own table line, because its message says it
// stays on.
Entry Switch(const char* name, bool Settings::*field) {
  return {name,
          [field](Settings& s, const std::string& text) {
            if (text != "on" && text != "off") return false;
            s.*field = text == "on";
            return true;
          },
          "on or off", "it stays off"};
}

// Two to four names told apart whatever their case, each a word of printable
// characters short enough for a chat line.
Entry TeamNames(const char* name, std::vector<std::string> Settings::*field) {
  return {name,
          [field](Settings& s, const std::string& text) {
            std::vector<std::string> names = Words(text);
            if (names.size() < 2 || names.size() > 4) return false;
            for (std::size_t i = 0; i < names.size(); ++i) {
              // The limit counts bytes, so a name with letters beyond ASCII reaches 24 sooner. A
              // name must also come through DisplayLine unchanged, so that it is shown just as it
              // is stored.
              if (names[i].size() > 24 || DisplayLine(names[i]) != names[i]) return false;
              // Each name is compared with those before it, which covers each pair once: for three
              // names 1-0, 2-0 and 2-1.
              for (std::size_t j = 0; j < i; ++j)
                if (SameWord(names[i], names[j])) return false;
            }
            s.*field = std::move(names);
            return true;
          },
          "two to four different team names separated by blanks", "teams stay off"};
}

const std::vector<Entry>& Entries() {
  // Built at the first call and kept until the program ends, so the pointers Find and Meant take
  // into it stay valid. Names must be unique: Find would stop at the first of two, and Meant would
  // see a tie.
  static const std::vector<Entry> entries = {
      Text("universeHost", &Settings::universeHost),
      Code("safeAreaExitCode", &Settings::safeAreaExitCode),
      Code("safeAreaEntryCode", &Settings::safeAreaEntryCode),
      Whole("practicePlayers", &Settings::practicePlayers, 0, 10000),
      Whole("practiceSeed", &Settings::practiceSeed, 0, 2147483647),
      Whole("scoreboardPort", &Settings::scoreboardPort, 0, 65535),
      Text("scoreboardAddress", &Settings::scoreboardAddress),
      Hosts("scoreboardHosts", &Settings::scoreboardHosts),
      Path("matchRecords", &Settings::matchRecords),
      {"league",
       [](Settings& s, const std::string& text) {
         if (text.empty()) return false;
         s.league = text;
         return true;
       },
       "a file path, a postgresql:// address, on or off", "it stays unset"},
      Text("arena", &Settings::arena),
      // Any text: the address holds its secret, so it is checked (and shown
      // without it) where it is used, never quoted back here.
      {"webhook",
       [](Settings& s, const std::string& text) {
         // An empty text is accepted without a note and leaves the field as it was.
         if (!text.empty()) s.webhook = text;
         return true;
       },
       "an http or https address", "it stays unset and nothing is sent"},
      Choice("webhookFrags", {"on", "off"},
             [](Settings& s, const std::string& word) { s.webhookFrags = word == "on"; }, "it stays off"),
      Choice("webhookFormat", {"json", "text", "content"},
             [](Settings& s, const std::string& word) { s.webhookFormat = word; },
             "it keeps its default, json"),
      Choice("restoreMatch", {"yes", "no"},
             [](Settings& s, const std::string& word) { s.restoreMatch = word == "yes"; },
             "the operator decides"),
      Text("botCitizen", &Settings::botCitizen),
      Text("botName", &Settings::botName),
      Text("botWorld", &Settings::botWorld),
      Position("botPosition", &Settings::botPosition),
      Text("botAvatar", &Settings::botAvatar),
      Path("botPasswordFile", &Settings::botPasswordFile),
      Names("operators", &Settings::operators),
      {"worldBoard",
       [](Settings& s, const std::string& text) {
         if (text != "on" && text != "off") return false;
         s.worldBoard = text == "on";
         return true;
       },
       "on or off", "it stays on"},
      Text("operatorPasswordHash", &Settings::operatorPasswordHash),
      Input("operatorTokenFile", &Settings::operatorTokenFile),
      Whole("operatorSessionMinutes", &Settings::operatorSessionMinutes, 1, 1440),
      Input("tlsCertificateFile", &Settings::tlsCertificateFile),
      Input("tlsKeyFile", &Settings::tlsKeyFile),
      TeamNames("teams", &Settings::teams),
      Switch("friendlyFire", &Settings::friendlyFire),
      Switch("readyUp", &Settings::readyUp),
  };
  return entries;
}

// The match is exact, case included; null means the name is unknown, and a near miss is left to
// Meant.
const Entry* Find(const std::string& name) {
  for (const Entry& e : Entries())
    if (name == e.name) return &e;
  return nullptr;
}

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits between two names, case aside: a letter added, dropped, changed, or
// two neighbours swapped.
std::size_t Distance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  // d[i][j] is the number of edits between the first i bytes of a and the first j of b. Against an
  // empty text that is the length itself, which fills the first row and column.
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = Folded(a[i - 1]) == Folded(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap of neighbours costs one edit instead of two: "temas" against "teams" gives 1 here,
      // where changing both letters would give 2.
      if (i > 1 && j > 1 && Folded(a[i - 1]) == Folded(b[j - 2]) && Folded(a[i - 2]) == Folded(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

// The one setting an unknown name most likely meant: within two edits (one
// for short names), or the same name under a [group] of its own.
std::optional<std::string> Meant(const std::string& unknown) {
  // QSettings joins group and key with a slash, so only the part after the last one is compared:
  // "bot/botName" is looked up as botName, at distance 0, and the answer is "botName under
  // [General]".
  const std::size_t slash = unknown.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(unknown) : std::string_view(unknown).substr(slash + 1);
  // Long texts are nobody's typing of a setting's name.
  if (name.empty() || name.size() > 64) return std::nullopt;
  // Two edits would change too much of a name of six letters or fewer to suggest anything by it.
  const std::size_t reach = name.size() <= 6 ? 1 : 2;
  const Entry* best = nullptr;
  // Starts one past reach, so an entry just out of reach may set tie but never best; a nearer
  // entry found later clears the tie.
  std::size_t best_distance = reach + 1;
  bool tie = false;
  for (const Entry& e : Entries()) {
    const std::size_t d = Distance(name, e.name);
    if (d < best_distance) {
      best = &e;
      best_distance = d;
      tie = false;
    } else if (d == best_distance) {
      tie = true;
    }
  }
  // When two entries are equally near, no suggestion is made.
  if (!best || tie) return std::nullopt;
  std::string meant = best->name;
  // QSettings keeps names without a group under [General] in its INI files, so that is where the
  // line has to move.
  if (slash != std::string::npos) meant += " under [General]";
  return meant;
}

std::string FileNote(const std::string& path, const std::string& what) {
  return "Settings file " + path + " " + what + ": every setting keeps its default.";
}

// Well-formed UTF-8 without NUL.
bool IsText(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const auto b = static_cast<uint8_t>(line[i]);
    if (b == 0) return false;
    if (b < 0x80) {
      ++i;
      continue;
    }
    int length = 0;
    // low and high bound the next byte only. Some first bytes narrow them for the second byte, and
    // the inner loop widens them again for the rest.
    uint8_t low = 0x80, high = 0xBF;
    // C0 and C1 could only start a longer form of an ASCII character, so they fall through to the
    // refusal.
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      // Below A0 the character would have a two-byte form: E0 80 80 is refused.
      if (b == 0xE0) low = 0xA0;
      // Above 9F lie the surrogates, U+D800 to U+DFFF, which UTF-8 does not allow.
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      // F0 90 starts at U+10000, the first character that needs four bytes; F4 8F below ends at
      // U+10FFFF, the last there is.
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    for (int k = 1; k < length; ++k) {
      // A character cut off by the end of the line is broken. Splitting at line breaks cannot
      // cause this, since no byte of a longer character equals '\n'.
      if (i + k >= line.size()) return false;
      const auto c = static_cast<uint8_t>(line[i + k]);
      if (c < low || c > high) return false;
      low = 0x80;
      high = 0xBF;
    }
    i += length;
  }
  return true;
}

std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  // The carriage return of a CRLF line end is dropped at the back only.
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

}  // namespace

// A name counts when it contains one of three words, whatever its case or group, so "bot/Password"
// does. botPasswordFile and operatorPasswordHash are real settings, so names like them are let
// through before the words are looked for.
bool IsPasswordSetting(std::string_view name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // A file's name or a password's hash is no password.
  if (lower.ends_with("file") || lower.find("hash") != std::string::npos) return false;
  for (const char* word : {"password", "passwd", "ppw"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// False means an unknown name or an unusable text, and the settings are unchanged in both cases.
bool ApplySetting(Settings& settings, const std::string& name, const std::string& text) {
  const Entry* entry = Find(name);
  return entry && entry->apply(settings, text);
}

std::vector<std::string> CheckSettingsText(const std::string& path, std::string_view text) {
  // An editor's byte order mark, which QSettings skips.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t number = 0;
  // The first bad line ends the check, so the result holds one note or none.
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::string at = "line " + std::to_string(number);
    // Tested before the line is quoted anywhere, so this note gives the line's number alone and
    // QuotedPrefix below gets well-formed text.
    if (!IsText(raw)) return {FileNote(path, at + " is not text (a NUL byte or broken UTF-8)")};
    const std::string_view line = Trimmed(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    // Something must stand between the brackets: "[]" is no group and, having no equals sign, no
    // pair either.
    const bool group = line.front() == '[' && line.back() == ']' && line.size() > 2;
    const std::size_t equals = line.find('=');
    // The name may not be blank but the value may: "teams=" passes, "=on" does not.
    const bool pair = equals != std::string_view::npos && !Trimmed(line.substr(0, equals)).empty();
    if (!group && !pair) {
      return {FileNote(path, at + ", " + QuotedPrefix(line) +
                                 ", is neither a [group] nor a name=value line")};
    }
  }
  return {};
}

constexpr const char* kTooLarge = "is larger than 1 MiB";

SettingsFileCheck CheckSettingsFile(const std::string& path) {
  SettingsFileCheck check;
  struct stat found {};
  if (stat(path.c_str(), &found) != 0) {
    // A missing file is passed over without a note; other failures of stat are told.
    if (errno != ENOENT)
      check.notes.push_back(
          FileNote(path, FileFailure("cannot be examined", errno)));
    return check;
  }
  if (!S_ISREG(found.st_mode)) {
    check.notes.push_back(FileNote(path, "is " + NotRegularFile(found.st_mode)));
    return check;
  }
  // Opened without waiting, and checked again once open: a file swapped for
  // a FIFO in between still cannot hang the program here.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    check.notes.push_back(
        FileNote(path, FileFailure("cannot be opened", errno)));
    return check;
  }
  std::string text;
  bool ok = fstat(fd, &found) == 0 && S_ISREG(found.st_mode);
  if (ok && static_cast<uint64_t>(found.st_size) > kSettingsFileLimit) {
    close(fd);
    check.notes.push_back(FileNote(path, kTooLarge));
    return check;
  }
  char buffer[4096];
  // The size from fstat may be out of date by now, so the reading is bounded as well. text can
  // pass the limit by one buffer at most, and the size test after the loop then refuses it.
  while (ok && text.size() <= kSettingsFileLimit) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Kept before close, which may set errno itself.
  const int error = errno;
  close(fd);
  if (!ok) {
    check.notes.push_back(
        FileNote(path, FileFailure("cannot be read", error)));
    return check;
  }
  if (text.size() > kSettingsFileLimit) {
    check.notes.push_back(FileNote(path, kTooLarge));
    return check;
  }
  // CheckSettingsText drops a byte order mark from its own view only, so text still has it for the
  // test below.
  check.notes = CheckSettingsText(path, text);
  check.usable = check.notes.empty();
  check.byteOrderMark = text.starts_with("\xEF\xBB\xBF");
  return check;
}

SettingsRead ReadStoredSettings(const std::vector<StoredSetting>& stored) {
  SettingsRead read;
  for (const StoredSetting& s : stored) {
    // Comes before the table lookup, so a password name the table does not know still gets this
    // advice, and before the notes that quote a value.
    if (IsPasswordSetting(s.name)) {
      // Its value is never repeated, nor used.
      read.passwordRefused = true;
      read.notes.push_back("Setting " + QuotedPrefix(s.name) +
                           " is refused: a password never belongs in the settings file. "
                           "Put it alone in a file only its owner can read (chmod 600) and name "
                           "that file with botPasswordFile, or set TARNEL_BOT_PASSWORD.");
      continue;
    }
    const Entry* entry = Find(s.name);
    if (!entry) {
      const std::optional<std::string> meant = Meant(s.name);
      read.notes.push_back("Setting " + QuotedPrefix(s.name) + " is unknown and is ignored." +
                           (meant ? " Did you mean " + *meant + "?" : std::string()));
      continue;
    }
    // The stored value was of another kind; notText describes it for the note.
    if (!s.text) {
      read.notes.push_back("Setting " + s.name + " holds " + s.notText + ", not " + entry->takes +
                           ": " + entry->keeps + ".");
      continue;
    }
    // Values are applied in the order given, so a later one can overwrite an earlier one of the
    // same name. For practicePlayers holding 20000 the note quotes that text, says it is not a
    // whole number from 0 to 10000, and names the default that is kept.
    if (!entry->apply(read.settings, *s.text)) {
      read.notes.push_back("Setting " + s.name + " holds " + QuotedPrefix(*s.text) + ", not " +
                           entry->takes + ": " + entry->keeps + ".");
    }
  }
  return read;
}

}  // namespace tarnel

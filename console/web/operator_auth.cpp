/*
 * Checks an operator's credentials: a password against its stored hash, a token against the digest
 * in its file, and a cookie against its seal or an open session. Random values come from the
 * system's generator, and secrets are compared through SameSecret. The token file and the session
 * table hold digests of the token and the cookie, so the raw values leave this code once, when
 * they are made. LoginThrottle stands apart: it counts failures per client and returns the delay
 * for the caller to apply.
 */
#include "console/web/operator_auth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/file_kind.h"

namespace tarnel::web {
namespace {

// This alphabet contains neither '$' nor '.', which separate the parts of a password hash and of a
// known-browser cookie.
constexpr auto kBase64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
constexpr const char* kScheme = "pbkdf2-sha256";
// Also the length HashProblem demands of a stored key, so changing it makes existing password
// hashes unusable.
constexpr int kKeyBytes = 32;
// Ample for a digest line of 65 bytes; a longer file is read only this far and then fails the
// digest check.
constexpr std::size_t kTokenFileLimit = 4096;

QByteArray RandomBytes(std::size_t count) {
  QByteArray bytes(static_cast<qsizetype>(count), '\0');
  QRandomGenerator* source = QRandomGenerator::system();
  for (char& b : bytes) b = static_cast<char>(source->generate() & 0xFF);
  return bytes;
}

QByteArray Derive(const std::string& password, const QByteArray& salt, int iterations) {
  return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256,
                                            QByteArray::fromStdString(password), salt, iterations,
                                            kKeyBytes);
}

// Yields at least one field, and keeps empty ones: "a$b$" gives "a", "b" and "", so a stray
// separator shows up in the count.
std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find('$', start);
    fields.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return fields;
    start = at + 1;
  }
}

// Padding and characters of ordinary base64 such as '+' are refused before decoding. out is
// written only on success.
bool Base64Url(const std::string& text, QByteArray* out) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                kBase64 | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return false;
  *out = *decoded;
  return true;
}

std::string Errno(const char* what) { return std::string(what) + " (" + std::strerror(errno) + ")"; }

// The digest a token file holds, or why it cannot be used.
TokenFile ReadTokenFile(const std::string& path) {
  TokenFile file;
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a FIFO
  // before the type check below can reject it.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    file.refusal = "The operator token file " + path + " cannot be opened" + Errno("");
    return file;
  }
  struct stat found {};
  // Examined through the descriptor and not the path, so the checks apply to the very file that is
  // read, even if the path is replaced meanwhile.
  if (fstat(fd, &found) != 0 || !S_ISREG(found.st_mode)) {
    close(fd);
    file.refusal = "The operator token file " + path + " is not a regular file.";
    return file;
  }
  // The mask covers the bits of group and others: 0640 leaves 040 and is refused, 0600 leaves 0
  // and passes.
  if ((found.st_mode & 077) != 0) {
    close(fd);
    file.refusal = "The operator token file " + path +
                   " may be read or written by others: make it private (chmod 600 " + path +
                   ") or make a new token.";
    return file;
  }
  // Someone else's file could hold the digest of a token they chose.
  if (const std::string owner = ForeignOwner(found); !owner.empty()) {
    close(fd);
    file.refusal = "The operator token file " + path + " " + owner + ": make a new token.";
    return file;
  }
  std::string text(kTokenFileLimit, '\0');
  const ssize_t n = read(fd, text.data(), text.size());
  close(fd);
  // A failed read leaves the text empty, which the digest check then refuses.
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Exactly the form Sha256Hex writes: 32 bytes as 64 lower-case digits. Upper case is refused
  // because TokenMatches compares the text as it stands.
  const bool hex = text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                   });
  if (!hex) {
    file.refusal = "The operator token file " + path +
                   " does not hold a token's digest: make a new token.";
    return file;
  }
  file.digest = text;
  return file;
}

// Written beside the old file and moved over it, so a reader never sees half.
Refusal WriteTokenFile(const std::string& path, const std::string& digest) {
  // A fresh machine has no configuration folder yet: it is made private.
  const std::size_t slash = path.rfind('/');
  // A bare file name or one directly under the root has no folder to make.
  if (slash != std::string::npos && slash > 0) {
    const QString folder = QString::fromStdString(path.substr(0, slash));
    // A folder that already exists keeps its permissions.
    if (!QDir(folder).exists()) {
      if (!QDir().mkpath(folder)) return "The folder of " + path + " cannot be made.";
      chmod(folder.toLocal8Bit().constData(), 0700);
    }
  }
  const std::string temporary = path + ".new";
  // A leftover of an interrupted write would make the O_EXCL open below fail.
  unlink(temporary.c_str());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "The operator token file " + path + " cannot be written" + Errno("");
  const std::string line = digest + "\n";
  // A short write counts as a failure. The fsync comes before the rename, so that after a crash
  // the final name does not point at contents that never reached the disk.
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                       fsync(fd) == 0;
  close(fd);
  // The old file is untouched until the rename succeeds, so on failure the previous token stays in
  // force.
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return "The operator token file " + path + " cannot be written" + Errno("");
  }
  return std::nullopt;
}

// made carries the token itself, for showing once; it is set only after the digest is on disk, so
// a token that could not be stored is not handed out.
TokenFile MakeToken(const std::string& path) {
  TokenFile file;
  const std::string token = RandomSecret(32);
  if (auto problem = WriteTokenFile(path, Sha256Hex(token))) {
    file.refusal = *problem;
    return file;
  }
  file.digest = Sha256Hex(token);
  file.made = token;
  return file;
}

}  // namespace

// The result is longer than the count of bytes: 32 bytes become 43 characters.
std::string RandomSecret(std::size_t bytes) { return RandomBytes(bytes).toBase64(kBase64).toStdString(); }

// Walks the longer length without stopping at the first difference, so the time taken does not
// tell where the texts part. The shorter one is padded with zeros, which is why unequal sizes
// start out as different: otherwise "a" would equal "a" followed by a zero byte.
bool SameSecret(std::string_view a, std::string_view b) {
  unsigned char differ = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    differ |= static_cast<unsigned char>(x ^ y);
  }
  return differ == 0;
}

std::string Sha256Hex(std::string_view text) {
  return QCryptographicHash::hash(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// The salt is new on each call, so the same password gives a different text every time. The
// iteration count travels in the text, which lets PasswordMatches repeat the derivation.
std::string MakePasswordHash(const std::string& password, int iterations) {
  const QByteArray salt = RandomBytes(16);
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" +
         salt.toBase64(kBase64).toStdString() + "$" +
         Derive(password, salt, iterations).toBase64(kBase64).toStdString();
}

Refusal HashProblem(const std::string& stored) {
  const std::vector<std::string> fields = Fields(stored);
  QByteArray salt, key;
  // The field count is tested first, as the later tests index into fields.
  if (fields.size() != 4 || fields[0] != kScheme || !Base64Url(fields[2], &salt) ||
      !Base64Url(fields[3], &key) || key.size() != kKeyBytes || salt.size() < 8)
    return "operatorPasswordHash is not a hash this program makes (pbkdf2-sha256$ITERATIONS$SALT$KEY); "
           "make one with --operator-password-hash.";
  const std::string& count = fields[1];
  // Nine digits at most keep std::stoi in range: 999999999 still fits a 32-bit int.
  const bool digits = !count.empty() && count.size() <= 9 &&
                      std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::stoi(count) < kLeastIterations)
    return "operatorPasswordHash uses fewer than " + std::to_string(kLeastIterations) +
           " iterations: make a new one with --operator-password-hash.";
  return std::nullopt;
}

bool PasswordMatches(const std::string& stored, const std::string& password) {
  // Everything below leans on this check: four fields, both decodings and the number are known to
  // be good, so their results are not tested again. An empty stored hash fails here too.
  if (HashProblem(stored)) return false;
  const std::vector<std::string> fields = Fields(stored);
  QByteArray salt, key;
  Base64Url(fields[2], &salt);
  Base64Url(fields[3], &key);
  const QByteArray derived = Derive(password, salt, std::stoi(fields[1]));
  return SameSecret(std::string_view(derived.constData(), derived.size()),
                    std::string_view(key.constData(), key.size()));
}

namespace {

// The expiry is sealed as the text in the cookie, so altering a digit of it breaks the seal.
std::string KnownSeal(const std::string& passwordHash, const std::string& until) {
  // Keyed by the hash the settings hold: a new password forgets every browser.
  return QMessageAuthenticationCode::hash(QByteArray::fromStdString("known browser until " + until),
                                          QByteArray::fromStdString(passwordHash), QCryptographicHash::Sha256)
      .toBase64(kBase64)
      .toStdString();
}

}  // namespace

// The cookie is the expiry in milliseconds, a dot and the seal; it carries all that is needed, so
// no list of known browsers is kept.
std::string KnownBrowser(const std::string& passwordHash, int64_t untilMs) {
  const std::string until = std::to_string(untilMs);
  return until + "." + KnownSeal(passwordHash, until);
}

bool IsKnownBrowser(const std::string& passwordHash, const std::string& cookie, int64_t nowMs) {
  const std::size_t dot = cookie.find('.');
  // At most 18 digits may precede the dot, which keeps std::stoll below from overflowing.
  if (passwordHash.empty() || dot == std::string::npos || dot == 0 || dot > 18) return false;
  const std::string until = cookie.substr(0, dot);
  if (!std::all_of(until.begin(), until.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // The seal is checked before the time is read as a number. A cookie whose expiry equals nowMs
  // has already lapsed.
  return SameSecret(cookie.substr(dot + 1), KnownSeal(passwordHash, until)) && std::stoll(until) > nowMs;
}

TokenFile EnsureOperatorToken(const std::string& path) {
  struct stat found {};
  // lstat sees a symbolic link itself, so a dangling one counts as present and is refused by the
  // read, not taken for a missing file. Only ENOENT leads to a new token: a file that exists but
  // cannot be used is reported and left alone.
  if (lstat(path.c_str(), &found) != 0) {
    if (errno == ENOENT) return MakeToken(path);
    TokenFile file;
    file.refusal = "The operator token file " + path + " cannot be examined" + Errno("");
    return file;
  }
  return ReadTokenFile(path);
}

// Does not look at the present file first, so it also replaces one that was refused for its mode
// or contents.
TokenFile RotateOperatorToken(const std::string& path) { return MakeToken(path); }

std::string TokenShownLine(const std::string& token) { return "Operator token, shown this once: " + token; }

TokenFile ReadOperatorToken(const std::string& path) { return ReadTokenFile(path); }

bool TokenMatches(const std::string& digest, const std::string& token) {
  return !digest.empty() && !token.empty() && SameSecret(Sha256Hex(token), digest);
}

// --- Sessions

std::string OperatorSessions::Open(const std::string& name) {
  const int64_t now = clock_.NowMs();
  // Expired sessions go first, so that a live one is pushed out only when the table is truly full.
  std::erase_if(sessions_, [&](const auto& entry) { return Expired(entry.second, now); });
  // Leaves a place for the new session: with most at 3 and 3 open, the oldest by opening time
  // goes, and the insert brings the count back to 3.
  while (sessions_.size() >= limits_.most) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.second.openedMs < b.second.openedMs;
    });
    sessions_.erase(oldest);
  }
  const std::string cookie = RandomSecret(32);
  sessions_[Sha256Hex(cookie)] = OperatorSession{name, RandomSecret(32), now, now};
  return cookie;
}

// Use extends the idle limit but not the lifetime, which runs from the opening. Reaching a limit
// is enough: with an idle limit of 1000, a session used at 5000 is over at 6000.
bool OperatorSessions::Expired(const OperatorSession& session, int64_t now) const {
  return now - session.usedMs >= limits_.idleMs || now - session.openedMs >= limits_.lifetimeMs;
}

// A successful lookup counts as use and restarts the idle time. The pointer leads into sessions_,
// so it must not be kept across a call that may erase the session.
const OperatorSession* OperatorSessions::Find(const std::string& cookie) {
  if (cookie.empty()) return nullptr;
  const auto it = sessions_.find(Sha256Hex(cookie));
  if (it == sessions_.end()) return nullptr;
  const int64_t now = clock_.NowMs();
  if (Expired(it->second, now)) {
    sessions_.erase(it);
    return nullptr;
  }
  it->second.usedMs = now;
  return &it->second;
}

void OperatorSessions::Close(const std::string& cookie) { sessions_.erase(Sha256Hex(cookie)); }

// --- Throttle

int64_t LoginThrottle::DelayAfter(int failures) {
  if (failures < kFreeFailures) return 0;
  // Each failure past the free ones doubles the delay: three past kFreeFailures give 8 times
  // kFirstDelayMs, unless kLongestDelayMs is less. The cap of 16 bounds the shift however long the
  // failures go on.
  const int doublings = std::min(failures - kFreeFailures, 16);
  return std::min(kFirstDelayMs << doublings, kLongestDelayMs);
}

void LoginThrottle::Forget(int64_t now) {
  std::erase_if(clients_, [&](const auto& entry) { return now - entry.second.lastMs > kForgetMs; });
}

int64_t LoginThrottle::Failed(const std::string& client) {
  const int64_t now = clock_.NowMs();
  // Before the entry is looked up, so a client silent for longer than kForgetMs starts again from
  // zero.
  Forget(now);
  Entry& entry = clients_[client];
  entry.lastMs = now;
  // The delay is worked out from the failures before this one: the first passes 0 to DelayAfter,
  // the third passes 2.
  return DelayAfter(entry.failures++);
}

void LoginThrottle::Succeeded(const std::string& client) { clients_.erase(client); }

int LoginThrottle::Failures(const std::string& client) const {
  const auto it = clients_.find(client);
  // Being const, this cannot drop a stale entry, so it applies the same age test as Forget and
  // reports none.
  if (it == clients_.end() || clock_.NowMs() - it->second.lastMs > kForgetMs) return 0;
  return it->second.failures;
}

}  // namespace tarnel::web

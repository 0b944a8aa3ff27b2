// What lets an operator into the console in the browser: the token made at
// the first start (only its digest is kept, in a file only the owner may
// read), or a password whose slow hash is a setting; the sessions a log-in
// opens; and the pace at which one client may guess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/world/clock.h"
#include "match/ports/refusal.h"

namespace tarnel::web {

// Fresh random bytes from the system's source, as base64url without padding.
std::string RandomSecret(std::size_t bytes = 32);
// Equal texts, in a time that does not depend on where they differ.
bool SameSecret(std::string_view a, std::string_view b);
// SHA-256 as lower-case hex.
std::string Sha256Hex(std::string_view text);

// A password hash as the operatorPasswordHash setting holds it:
// "pbkdf2-sha256$ITERATIONS$SALT$KEY", salt and key in base64url.
inline constexpr int kHashIterations = 200000;
inline constexpr int kLeastIterations = 10000;
std::string MakePasswordHash(const std::string& password, int iterations = kHashIterations);
// Why a hash text cannot be used, or nothing.
Refusal HashProblem(const std::string& stored);
bool PasswordMatches(const std::string& stored, const std::string& password);

// The operator token's file. Missing: a new token is made, its digest
// written (mode 0600) and the token itself handed back, to be shown once.
// A file that group or others may read or write, that belongs to another
// user (root's excepted), or that is not a regular file, is refused.
struct TokenFile {
  std::string digest;                 // what a token must hash to
  std::optional<std::string> made;  // the new token, when one was made
  Refusal refusal;
};
TokenFile EnsureOperatorToken(const std::string& path);
// What the file holds now, never making one.
TokenFile ReadOperatorToken(const std::string& path);
// A new token in place of the old, whatever the file held.
TokenFile RotateOperatorToken(const std::string& path);
bool TokenMatches(const std::string& digest, const std::string& token);
// The one line a new token is shown in, wherever it was made: scripts read
// the token after "shown this once: ".
std::string TokenShownLine(const std::string& token);

// A browser that has logged in with the password carries this cookie
// value: until untilMs, and while the password hash is the same, its
// log-ins are hashed before those of browsers never seen to succeed.
// Nothing else comes of it: it lets nobody in.
inline constexpr int64_t kKnownBrowserMs = 30LL * 24 * 60 * 60 * 1000;
std::string KnownBrowser(const std::string& passwordHash, int64_t untilMs);
bool IsKnownBrowser(const std::string& passwordHash, const std::string& cookie, int64_t nowMs);

struct SessionLimits {
  int64_t idleMs = 30 * 60 * 1000;         // unused this long, it ends
  int64_t lifetimeMs = 12 * 60 * 60 * 1000;  // however busy, it ends after this
  std::size_t most = 32;                  // the oldest goes when one more opens
};

struct OperatorSession {
  std::string name;  // who logged in, as the log names them
  std::string csrf;  // what each of its state-changing requests carries
  int64_t openedMs = 0;
  int64_t usedMs = 0;
};

// Sessions by cookie. The cookie is kept only as its digest, so neither a
// look-up's timing nor a dump of the table gives one away.
class OperatorSessions {
 public:
  OperatorSessions(const Clock& clock, SessionLimits limits = {}) : clock_(clock), limits_(limits) {}

  // The new session's cookie value.
  std::string Open(const std::string& name);
  // The live session for a cookie (its idle time restarts), or null.
  const OperatorSession* Find(const std::string& cookie);
  void Close(const std::string& cookie);
  void CloseAll() { sessions_.clear(); }
  std::size_t Count() const { return sessions_.size(); }
  const SessionLimits& limits() const { return limits_; }

 private:
  bool Expired(const OperatorSession& session, int64_t now) const;
  const Clock& clock_;
  SessionLimits limits_;
  std::map<std::string, OperatorSession> sessions_;  // by the cookie's digest
};

// Failed log-ins from one client make its later wrong answers wait, longer
// each time (none for the first few, then doubling up to a cap). Only the
// wrong answers: a right one is taken at once whatever came before it, and
// clears the count.
class LoginThrottle {
 public:
  static constexpr int kFreeFailures = 3;
  static constexpr int64_t kFirstDelayMs = 250;
  static constexpr int64_t kLongestDelayMs = 8000;
  static constexpr int64_t kForgetMs = 15 * 60 * 1000;

  explicit LoginThrottle(const Clock& clock) : clock_(clock) {}

  // One more wrong answer for the client: how long to hold it back.
  int64_t Failed(const std::string& client);
  void Succeeded(const std::string& client);
  int Failures(const std::string& client) const;
  // The wait after this many failures in a row.
  static int64_t DelayAfter(int failures);

 private:
  struct Entry {
    int failures = 0;
    int64_t lastMs = 0;
  };
  void Forget(int64_t now);
  const Clock& clock_;
  std::map<std::string, Entry> clients_;
};

}  // namespace tarnel::web

// The operator console in the browser, at /operator on the page's server:
// the log-in, the sessions, and the console's state and controls, answered
// over the OperatorDesk. Every state-changing request is a POST of JSON
// from the console's own page, with the session's cookie and its CSRF token.
// Without TLS only this machine is served (or a reverse proxy on it).
#pragma once

#include <QObject>
#include <QThreadPool>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/web/operator_auth.h"
#include "console/web/operator_desk.h"
#include "host/world/clock.h"

namespace tarnel::web {

// A request as the server hands it over; header values as sent.
struct OperatorRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  std::string cookie;  // the Cookie header
  std::string csrf;    // the X-CSRF-Token header
  std::string contentType;
  std::string origin;  // the Origin header, empty when none was sent
  std::string host;    // the Host header (the server's gate has checked it)
  // The Origin names a page of this server, as the server's gate judges it.
  bool originOurs = false;
  std::string body;
  std::string client;  // the peer's address
  bool fromLoopback = false;
  bool tls = false;
};

struct OperatorReply {
  int status = 200;
  std::string type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// How the operator proves who they are: the token's digest, or a password
// hash from the settings (which then is the only way in).
struct OperatorAuth {
  std::string tokenPath;    // read again when it changes: a new token ends every session
  std::string tokenDigest;
  std::string passwordHash;
};

inline constexpr std::size_t kOperatorBodyLimit = 16 * 1024;
inline constexpr std::size_t kOperatorLogKept = 200;
// Wrong answers held back, per client and in all; one more is told at once
// to wait (a right one never needs a place).
inline constexpr std::size_t kHeldPerClient = 8;
inline constexpr std::size_t kHeldInAll = 64;
// Password log-ins waiting for their hash, from all clients together: one
// is hashed at a time, away from the console's thread.
inline constexpr std::size_t kHashesWaiting = 16;

class OperatorConsole final : public QObject {
 public:
  using Answer = std::function<void(OperatorReply)>;

  // steady times sessions and log-in waits; wall stamps the log.
  OperatorConsole(OperatorDesk& desk, OperatorAuth auth, const Clock& steady, const Clock& wall,
                  SessionLimits limits = {}, QObject* parent = nullptr);
  ~OperatorConsole() override;

  // Answers now, or later for a log-in that must wait its turn; answer may
  // be dropped unanswered when the connection is gone (alive says so).
  void Handle(const OperatorRequest& request, Answer answer, std::function<bool()> alive);

  // What an operator did, from any front end (the action log).
  void NoteAction(const std::string& source, const std::string& action);
  // The bot's own words.
  void NoteWords(bool whisper, int32_t session, const std::string& text);

  OperatorSessions& sessions() { return sessions_; }
  // Password hashes begun since the start, for all clients.
  std::size_t HashesBegun() const { return hashesBegun_; }

 private:
  struct Attempt {
    OperatorRequest request;
    std::string name;
    std::string secret;
    Answer answer;
    std::function<bool()> alive;
    bool known = false;  // from a browser that has logged in with the password
  };
  struct Entry {
    int64_t atMs;
    std::string who;
    std::string what;
  };

  OperatorReply Route(const OperatorRequest& request);
  void FollowTokenFile();
  void LogIn(const OperatorRequest& request, Answer answer, std::function<bool()> alive);
  std::optional<OperatorReply> LogInRefusal(const OperatorRequest& request, std::string* name) const;
  bool Before(const Attempt& a, const Attempt& b) const;
  bool MakeHashRoom(const Attempt& newcomer);
  void HashNext();
  void Checked(Attempt attempt, bool right);
  OperatorReply Opened(const OperatorRequest& request, const std::string& name);
  OperatorReply LogOut(const OperatorRequest& request);
  OperatorReply Act(const OperatorRequest& request, const OperatorSession& session);
  OperatorReply State(const OperatorSession& session);
  const OperatorSession* SessionOf(const OperatorRequest& request);
  std::string CookieOf(const OperatorRequest& request, const char* name) const;

  OperatorDesk& desk_;
  OperatorAuth auth_;
  const Clock& wall_;
  OperatorSessions sessions_;
  LoginThrottle throttle_;
  std::map<std::string, std::size_t> held_;  // wrong answers held back, by client
  std::size_t heldCount_ = 0;
  std::deque<Attempt> hashQueue_;
  std::optional<Attempt> hashing_;  // the one being hashed
  std::size_t hashesBegun_ = 0;
  QThreadPool hasher_;
  std::deque<Entry> actions_;
  std::deque<Entry> words_;
  std::string tokenStamp_;  // the token file as last seen: inode, size, time
};

}  // namespace tarnel::web

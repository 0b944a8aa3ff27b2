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
#include "console/web/route_table.h"
#include "host/world/clock.h"
#include "match/json_text.h"
#include "match/ports/refusal.h"

namespace tarnel::web {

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
  using Answer = RouteTable::Answer;

  // steady times sessions and log-in waits; wall stamps the log.
  OperatorConsole(OperatorDesk& desk, OperatorAuth auth, const Clock& steady, const Clock& wall,
                  SessionLimits limits = {}, QObject* parent = nullptr);
  ~OperatorConsole() override;

  // The console's rows of the server's route table: its page, its state
  // and its three POSTs. A log-in that must wait its turn is answered
  // later, or not at all once its connection is gone.
  void AddRoutes(RouteTable& routes);

  // What an operator did, from any front end (the action log).
  void NoteAction(const std::string& source, const std::string& action);
  // The bot's own words.
  void NoteWords(bool whisper, int32_t session, const std::string& text);

  OperatorSessions& sessions() { return sessions_; }
  // Password hashes begun since the start, for all clients.
  std::size_t HashesBegun() const { return hashesBegun_; }

 private:
  struct Attempt {
    Request request;
    std::string name;
    std::string secret;
    Answer answer;
    RouteTable::Alive alive;
    bool known = false;  // from a browser that has logged in with the password
  };
  struct Logged {
    int64_t atMs;
    std::string who;
    std::string what;
  };

  // A control as the page sent it; extra is what the page is told besides
  // the notices. A refusal is the request's, told as a 400.
  struct Control {
    const Json& body;
    const std::string& name;
    const std::string& source;
    Json& extra;
  };
  using Entry = Refusal (OperatorConsole::*)(const Control&);

  RouteTable::Handler Guarded(RouteTable::Handler handler);
  RouteTable::Handler Changing(Reply (OperatorConsole::*change)(const Request&, const OperatorSession&));
  void FollowTokenFile();
  void LogIn(const Request& request, Answer answer, RouteTable::Alive alive);
  bool Before(const Attempt& a, const Attempt& b) const;
  bool MakeHashRoom(const Attempt& newcomer);
  void HashNext();
  void Checked(Attempt attempt, bool right);
  Reply Opened(const Request& request, const std::string& name);
  Reply LogOut(const Request& request, const OperatorSession& session);
  Reply Act(const Request& request, const OperatorSession& session);
  Reply State(const Request& request);
  const OperatorSession* SessionOf(const Request& request);
  std::string CookieOf(const Request& request, const char* name) const;

  void Told(const Refusal& refused, Json& extra);
  Refusal Press(const Control& control);
  Refusal ChooseLimit(const Control& control);
  Refusal Edit(const Control& control);
  Refusal Say(const Control& control);
  Refusal LogInFrom(const Control& control);
  Refusal Settle(const Control& control);
  Refusal Move(const Control& control);
  Refusal TeleportFrom(const Control& control);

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
  std::deque<Logged> actions_;
  std::deque<Logged> words_;
  std::string tokenStamp_;  // the token file as last seen: inode, size, time
};

}  // namespace tarnel::web

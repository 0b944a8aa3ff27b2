// The operator console in the browser, at /operator on the page's server:
// the log-in, the sessions, and the console's state and controls, answered
// over the OperatorDesk. Every state-changing request is a POST of JSON
// from the console's own page, with the session's cookie and its CSRF token.
// Without TLS only this machine is served (or a reverse proxy on it).
#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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
// Log-ins held waiting for their turn, per client and in all.
inline constexpr std::size_t kHeldPerClient = 8;
inline constexpr std::size_t kHeldInAll = 64;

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

 private:
  struct Held {
    OperatorRequest request;
    Answer answer;
    std::function<bool()> alive;
  };
  struct Entry {
    int64_t atMs;
    std::string who;
    std::string what;
  };

  OperatorReply Route(const OperatorRequest& request);
  void FollowTokenFile();
  void LogIn(const OperatorRequest& request, Answer answer, std::function<bool()> alive);
  void Serve(const std::string& client);
  OperatorReply CheckLogIn(const OperatorRequest& request);
  OperatorReply LogOut(const OperatorRequest& request);
  OperatorReply Act(const OperatorRequest& request, const OperatorSession& session);
  OperatorReply State(const OperatorSession& session);
  const OperatorSession* SessionOf(const OperatorRequest& request);
  std::string CookieOf(const OperatorRequest& request) const;

  OperatorDesk& desk_;
  OperatorAuth auth_;
  const Clock& wall_;
  OperatorSessions sessions_;
  LoginThrottle throttle_;
  std::map<std::string, std::deque<Held>> held_;  // by client
  std::size_t heldCount_ = 0;
  std::deque<Entry> actions_;
  std::deque<Entry> words_;
  std::string tokenStamp_;  // the token file as last seen: inode, size, time
};

}  // namespace tarnel::web

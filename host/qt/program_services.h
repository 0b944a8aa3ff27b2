// What a program offers besides its console, as the settings ask: the
// league, the scoreboard page, the console in the browser beside it, the
// match records and the webhook. The same for the window and for the service.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/bot_host.h"
#include "host/world/clock.h"
#include "match/ports/refusal.h"
#include "match/ports/tell.h"

namespace tarnel {

class ConnectionStatus;
class ConsoleModel;
class HostDesk;
class MatchRecords;
class ScoreboardFeed;
class SpokenWorld;
namespace league {
class League;
}
namespace web {
class OperatorConsole;
class ScoreboardServer;
class Webhook;
}

// The console in the browser: the world as the host speaks to it (so the
// bot's words are heard), where the operator token's digest is kept, and
// how a newly made token is shown, once.
struct OperatorOptions {
  SpokenWorld* spoken = nullptr;
  std::string tokenPath;
  std::function<void(const std::string& token)> showToken;
};

// The operator token's file: operatorTokenFile, or beside the settings file.
std::string OperatorTokenPath(const Settings& settings);

class ProgramServices {
 public:
  // steady times the start countdown and the sessions, wall stamps the
  // matches; the operator hears through the model's history what cannot be
  // done. The service keeps a league unless told not to (the desktop
  // programs only when asked), and cannot go on without the page its
  // settings ask for. Without operator options no console is served in the
  // browser.
  ProgramServices(BotHost& host, ConsoleModel& model, const Clock& steady, const Clock& wall,
                  bool as_service, const OperatorOptions* operator_options = nullptr);
  ~ProgramServices();

  // Why the page the settings ask for is not served: a mistake in the
  // settings (lasting), or a port that could not be had (it may be free
  // later). Nothing when it is served or not asked for.
  struct PageTrouble {
    bool lasting = false;
  };
  const std::optional<PageTrouble>& pageTrouble() const { return page_trouble_; }
  // The world connection as the operator page shows it.
  const ConnectionStatus& connection() const { return *connection_; }

  // Null when the page is not served.
  web::ScoreboardServer* scoreboard() { return server_.get(); }
  // Null when the league is off.
  league::League* league() { return league_.get(); }
  // Null when the console in the browser is not served.
  web::OperatorConsole* operatorConsole() { return console_.get(); }

  // The match that did not end, in words, while it waits for an answer.
  std::optional<std::string> Unfinished() const;
  // The one way every front end answers it (the window's box, the page, the
  // restoreMatch setting): logged with its source, then told in the chat
  // history. The notice why not when there is nothing (left) to answer.
  Refusal SettleUnfinished(bool restore, const std::string& source);
  // Called once it is answered, from wherever; a match begun keeps it as
  // interrupted too.
  void WhenSettled(std::function<void()> settled) { when_settled_ = std::move(settled); }

 private:
  void SetUpOperator(const OperatorOptions& options, const Clock& steady, const Clock& wall,
                     const Tell& tell);

  BotHost& host_;
  ConsoleModel& model_;
  std::unique_ptr<ConnectionStatus> connection_;
  std::optional<PageTrouble> page_trouble_;
  std::unique_ptr<league::League> league_;
  std::unique_ptr<MatchRecords> records_;
  std::unique_ptr<web::Webhook> webhook_;
  std::unique_ptr<ScoreboardFeed> feed_;
  std::unique_ptr<HostDesk> desk_;
  std::unique_ptr<web::OperatorConsole> console_;
  std::unique_ptr<web::ScoreboardServer> server_;
  SpokenWorld* spoken_ = nullptr;
  int spoken_listener_ = 0;
  int action_listener_ = 0;
  std::string settled_how_;  // empty while nobody has answered
  std::function<void()> when_settled_;
};

}  // namespace tarnel

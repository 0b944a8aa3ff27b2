// What a program offers besides its console, as the settings ask: the
// league, the scoreboard page and the match records. The same for the window
// and for the service.
#pragma once

#include <memory>

#include "host/bot_host.h"
#include "host/world/clock.h"
#include "match/ports/console_view.h"

namespace tarnel {

class MatchRecords;
class ScoreboardFeed;
namespace league {
class League;
}
namespace web {
class ScoreboardServer;
}

class ProgramServices {
 public:
  // steady times the start countdown, wall stamps the matches; the operator
  // hears through view what cannot be done. The service keeps a league
  // unless told not to; the desktop programs only when asked.
  ProgramServices(BotHost& host, ConsoleView& view, const Clock& steady, const Clock& wall,
                  bool league_by_default);
  ~ProgramServices();

  // Null when the page is not served.
  web::ScoreboardServer* scoreboard() { return server_.get(); }
  // Null when the league is off.
  league::League* league() { return league_.get(); }

 private:
  BotHost& host_;
  std::unique_ptr<league::League> league_;
  std::unique_ptr<MatchRecords> records_;
  std::unique_ptr<ScoreboardFeed> feed_;
  std::unique_ptr<web::ScoreboardServer> server_;
};

}  // namespace tarnel

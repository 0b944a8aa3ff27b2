#include "host/qt/program_services.h"

#include "console/qt/qt_text.h"
#include "console/web/scoreboard_server.h"
#include "host/league/league.h"
#include "host/match_records.h"
#include "match/scoreboard_feed.h"

namespace tarnel {

ProgramServices::ProgramServices(BotHost& host, ConsoleView& view, const Clock& steady,
                                 const Clock& wall, bool league_by_default)
    : host_(host) {
  const Settings& chosen = host.settings();
  const auto tell = [&view](const std::string& line) { view.AppendHistoryLine(line); };
  league_ = league::OpenLeague(host.match(), chosen, league_by_default, wall, tell);
  if (chosen.matchRecords) {
    records_ = std::make_unique<MatchRecords>(host.match(), *chosen.matchRecords, wall, tell);
    // With a league the records file is its export, line for line.
    if (league_)
      league_->SetExport([this](const std::string& line) { records_->Append(line); });
    else
      host.AddWatcher(records_.get());
  }
  if (league_) host.AddWatcher(league_.get());
  if (chosen.scoreboardPort != 0) {
    feed_ = std::make_unique<ScoreboardFeed>(host.match(), steady, wall);
    server_ = std::make_unique<web::ScoreboardServer>(*feed_, tell);
    if (server_->Start(ToQt(chosen.scoreboardAddress),
                       static_cast<quint16>(chosen.scoreboardPort), chosen.scoreboardHosts)) {
      host.AddWatcher(feed_.get());
      if (league_)
        server_->ServeLeague([this](const std::string& player) { return league_->Json(player); });
    } else {
      server_.reset();
      feed_.reset();
    }
  }
}

ProgramServices::~ProgramServices() {
  if (feed_) host_.RemoveWatcher(feed_.get());
  if (records_) host_.RemoveWatcher(records_.get());
  if (league_) host_.RemoveWatcher(league_.get());
  server_.reset();
  league_.reset();
  feed_.reset();
  records_.reset();
}

}  // namespace tarnel

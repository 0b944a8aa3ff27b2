#include "host/qt/program_services.h"

#include "console/qt/qt_text.h"
#include "console/web/scoreboard_server.h"
#include "host/match_records.h"
#include "match/scoreboard_feed.h"

namespace tarnel {

ProgramServices::ProgramServices(BotHost& host, ConsoleView& view, const Clock& steady,
                                 const Clock& wall)
    : host_(host) {
  const Settings& chosen = host.settings();
  const auto tell = [&view](const std::string& line) { view.AppendHistoryLine(line); };
  if (chosen.matchRecords) {
    records_ = std::make_unique<MatchRecords>(host.match(), *chosen.matchRecords, wall, tell);
    host.AddWatcher(records_.get());
  }
  if (chosen.scoreboardPort != 0) {
    feed_ = std::make_unique<ScoreboardFeed>(host.match(), steady, wall);
    server_ = std::make_unique<web::ScoreboardServer>(*feed_, tell);
    if (server_->Start(ToQt(chosen.scoreboardAddress),
                       static_cast<quint16>(chosen.scoreboardPort))) {
      host.AddWatcher(feed_.get());
    } else {
      server_.reset();
      feed_.reset();
    }
  }
}

ProgramServices::~ProgramServices() {
  if (feed_) host_.RemoveWatcher(feed_.get());
  if (records_) host_.RemoveWatcher(records_.get());
  server_.reset();
  feed_.reset();
  records_.reset();
}

}  // namespace tarnel

#include "host/qt/console_program.h"

#include <utility>

#include "console/qt/console_window.h"
#include "host/qt/login_dialog.h"
#include "host/qt/teleport_dialog.h"
#include "console/qt/qt_text.h"
#include "console/web/scoreboard_server.h"
#include "host/match_records.h"
#include "match/scoreboard_feed.h"

namespace tarnel {

ConsoleProgram::ConsoleProgram(WorldSdk& sdk, TimerFactory& timers, std::unique_ptr<GameMode> mode,
                               Settings settings,
                               const std::vector<std::string>& settings_notes,
                               const Clocks* clocks) {
  window_ = std::make_unique<ConsoleWindow>(mode->edition());
  host_ = std::make_unique<BotHost>(sdk, *window_, timers, std::move(mode), std::move(settings));
  window_->Attach(host_.get());
  ConsoleWindow* window = window_.get();
  QObject::connect(window, &ConsoleWindow::logInChosen, window, [this, window] {
    window->ShowForm(login_, [window](BotHost& host) { return new LoginDialog(host, *window, window); });
  });
  QObject::connect(window, &ConsoleWindow::teleportChosen, window, [this, window] {
    window->ShowForm(teleport_,
                     [window](BotHost& host) { return new TeleportDialog(host, *window, window); });
  });
  host_->Load();
  for (const std::string& note : settings_notes) host_->Tell(note);
  window_->show();

  if (clocks == nullptr) return;
  const Clock& steady = clocks->steady;
  const Clock& wall = clocks->wall;
  const Settings& chosen = host_->settings();
  ConsoleView& view = *window_;
  const auto tell = [&view](const std::string& line) { view.AppendHistoryLine(line); };
  if (chosen.matchRecords) {
    records_ = std::make_unique<MatchRecords>(host_->match(), *chosen.matchRecords, wall, tell);
    host_->AddWatcher(records_.get());
  }
  if (chosen.scoreboardPort != 0) {
    feed_ = std::make_unique<ScoreboardFeed>(host_->match(), steady, wall);
    server_ = std::make_unique<web::ScoreboardServer>(*feed_, tell);
    if (server_->Start(ToQt(chosen.scoreboardAddress),
                       static_cast<quint16>(chosen.scoreboardPort), chosen.scoreboardHosts)) {
      host_->AddWatcher(feed_.get());
    } else {
      server_.reset();
      feed_.reset();
    }
  }
}

ConsoleProgram::~ConsoleProgram() {
  // The window lets go of the host (and closes its dialogs) before the host,
  // which writes to the window, goes away; the window goes last.
  window_->Attach(nullptr);
  if (feed_) host_->RemoveWatcher(feed_.get());
  if (records_) host_->RemoveWatcher(records_.get());
  server_.reset();
  feed_.reset();
  records_.reset();
  host_.reset();
  window_.reset();
}

}  // namespace tarnel

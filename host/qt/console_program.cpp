#include "host/qt/console_program.h"

#include <utility>

#include "console/qt/console_window.h"
#include "host/qt/login_dialog.h"
#include "host/qt/teleport_dialog.h"
#include "console/qt/qt_text.h"
#include "console/web/scoreboard_server.h"
#include "host/league/league.h"
#include "host/match_records.h"
#include <QMessageBox>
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
  // The desktop programs keep a league only when asked to.
  league_ = league::OpenLeague(host_->match(), chosen, false, wall, tell);
  if (chosen.matchRecords) {
    records_ = std::make_unique<MatchRecords>(host_->match(), *chosen.matchRecords, wall, tell);
    // With a league the records file is its export, line for line.
    if (league_)
      league_->SetExport([this](const std::string& line) { records_->Append(line); });
    else
      host_->AddWatcher(records_.get());
  }
  if (league_) {
    host_->AddWatcher(league_.get());
    OfferRestore();
  }
  if (chosen.scoreboardPort != 0) {
    feed_ = std::make_unique<ScoreboardFeed>(host_->match(), steady, wall);
    server_ = std::make_unique<web::ScoreboardServer>(*feed_, tell);
    if (server_->Start(ToQt(chosen.scoreboardAddress),
                       static_cast<quint16>(chosen.scoreboardPort))) {
      host_->AddWatcher(feed_.get());
      if (league_)
        server_->ServeLeague([this](const std::string& player) { return league_->Json(player); });
    } else {
      server_.reset();
      feed_.reset();
    }
  }
}

void ConsoleProgram::OfferRestore() {
  if (!league_->Unfinished()) return;
  // Asked once, without blocking the turns: the window goes on meanwhile.
  auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Restore Match"),
                              ToQt(*league_->Unfinished() + "\n\nRestore it, paused?"),
                              QMessageBox::Yes | QMessageBox::No, window_.get());
  box->setObjectName(QStringLiteral("msgRestore"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, window_.get(), [this](int answer) {
    if (!league_) return;
    if (answer == QMessageBox::Yes && league_->Restore())
      host_->Tell("Match restored, paused: Resume Game when the players are back.");
    else
      league_->Decline();
  });
  box->open();
}

ConsoleProgram::~ConsoleProgram() {
  // The window lets go of the host (and closes its dialogs) before the host,
  // which writes to the window, goes away; the window goes last.
  window_->Attach(nullptr);
  if (feed_) host_->RemoveWatcher(feed_.get());
  if (records_) host_->RemoveWatcher(records_.get());
  if (league_) host_->RemoveWatcher(league_.get());
  server_.reset();
  league_.reset();
  feed_.reset();
  records_.reset();
  host_.reset();
  window_.reset();
}

}  // namespace tarnel

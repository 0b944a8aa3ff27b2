// One running program: its console window and the host behind it, made the
// same way by the programs and by the scenario runner.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "host/bot_host.h"
#include "host/world/clock.h"
#include "host/world/world_sdk.h"
#include "match/game_mode.h"
#include "match/ports/settings.h"
#include "match/ports/timer.h"

namespace tarnel {

class ConsoleModel;
class ConsoleWindow;
class ProgramServices;
struct OperatorOptions;
namespace league {
class League;
}
namespace web {
class OperatorConsole;
class ScoreboardServer;
}

class ConsoleProgram {
 public:
  // The clocks for the scoreboard page and the match records: steady times
  // the start countdown, wall stamps the matches.
  struct Clocks {
    const Clock& steady;
    const Clock& wall;
  };

  // Creates the window and the host (the timers start), runs the load step,
  // tells the operator what could not be read of the settings and shows the
  // window. Given clocks, it then serves the scoreboard page and keeps match
  // records as the settings ask; without, it does neither.
  ConsoleProgram(WorldSdk& sdk, TimerFactory& timers, std::unique_ptr<GameMode> mode,
                 Settings settings, const std::vector<std::string>& settings_notes = {},
                 const Clocks* clocks = nullptr,
                 const OperatorOptions* operator_options = nullptr);
  ~ConsoleProgram();

  ConsoleWindow& window() { return *window_; }
  // What the window draws, and every other front end may.
  ConsoleModel& model();
  BotHost& host() { return *host_; }
  // Null when the page is not served.
  web::ScoreboardServer* scoreboard();
  // Null when the console in the browser is not served.
  web::OperatorConsole* operatorConsole();
  // Null when the league is off.
  league::League* league();

 private:
  void OfferRestore();

  std::unique_ptr<ConsoleWindow> window_;
  std::unique_ptr<BotHost> host_;
  QPointer<QWidget> login_;     // frmLogIn while open
  QPointer<QWidget> teleport_;  // frmTeleport while open
  QPointer<QMessageBox> restore_box_;  // msgRestore while it asks
  std::unique_ptr<ProgramServices> services_;
};

}  // namespace tarnel

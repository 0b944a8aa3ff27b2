// The main window's lifecycle without the widgets: the timers, the event
// pump, the menu's log-out, closing, and one entry per console command.
// Every entry is one turn: the scoreboard is rebuilt at its end if asked for.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/login_sequence.h"
#include "host/teleport.h"
#include "match/match.h"
#include "match/ports/settings.h"
#include "match/ports/timer.h"

namespace tarnel {

// The timers' names, as their objectName and the transcripts show them.
namespace timer_name {
inline constexpr const char* kEventPump = "CallBack";
inline constexpr const char* kMatchClock = "FragTime";
inline constexpr const char* kStartDelay = "GamestartTime";
}  // namespace timer_name

class BotHost {
 public:
  BotHost(WorldSdk& sdk, ConsoleView& view, TimerFactory& timers, std::unique_ptr<GameMode> mode,
          Settings settings);

  // The window's load step; the timers run from construction.
  void Load();
  // One event-pump turn now, as a tick runs it, leaving the timer's phase alone.
  void PumpNow();

  void NewGame();
  void StartGame();
  void PauseGame();
  void ResumeGame();
  void EndGame();
  void MainKeyPress(int character_code);
  // A line for the operator in the chat history, shown like any other.
  void Tell(const std::string& line);

  // Dialog buttons: a refusal's notice, or nothing when the action ran.
  std::optional<std::string> LogIn(LoginEntries& entries);
  std::optional<std::string> Teleport(const TeleportEntries& entries);

  // Watchers follow the match from the next turn on; the caller keeps them
  // alive until removed.
  void AddWatcher(MatchWatcher* watcher);
  void RemoveWatcher(MatchWatcher* watcher);

  void LogOut();
  // The window closes: never refused.
  void Close();

  Match& match() { return match_; }
  const Match& match() const { return match_; }
  const Settings& settings() const { return settings_; }
  GameMode& mode() { return *mode_; }
  Timer& eventPump() { return *event_pump_; }
  Timer& matchClock() { return *match_clock_; }
  Timer& startDelay() { return *start_delay_; }

 private:
  template <class F>
  void Turn(F&& action);
  // From inside Wait, like an event.
  void OnWorldStatus(const WorldStatus& status);

  Settings settings_;
  std::unique_ptr<GameMode> mode_;
  std::unique_ptr<Timer> event_pump_;
  std::unique_ptr<Timer> match_clock_;
  std::unique_ptr<Timer> start_delay_;
  Match match_;
};

}  // namespace tarnel

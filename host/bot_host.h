// The main window's lifecycle without the widgets: the timers, the event
// pump (the CallBack tick, and in a world that says when something came, a
// pass at once), the menu's log-out, closing, and one entry per console
// command.
// Every entry is one turn: the scoreboard is rebuilt at its end if asked for.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/login_sequence.h"
#include "host/teleport.h"
#include "match/match.h"
#include "match/ports/refusal.h"
#include "match/ports/settings.h"
#include "match/ports/timer.h"

namespace tarnel {

// The timers' names, as their objectName and the transcripts show them.
namespace timer_name {
inline constexpr const char* kEventPump = "CallBack";
inline constexpr const char* kMatchClock = "FragTime";
inline constexpr const char* kStartDelay = "GamestartTime";
inline constexpr const char* kArrivalPass = "ArrivalPass";  // the host's own, not the console's
inline constexpr const char* kBoardPace = "BoardPace";      // the host's own: the world's board
}  // namespace timer_name

// The match commands a front end or an operator in the world gives.
enum class Command { NewGame, StartGame, PauseGame, ResumeGame, EndGame, CancelReady };
// "New Game", as the window's button reads.
const char* CommandCaption(Command command);
// The word an operator whispers for it ("new"); false for any other word.
bool CommandFromWord(const std::string& word, Command* command);

// Who gave an operator's command, as the log names them: "window",
// "page alice", "in-world Ann".
inline constexpr const char* kFromWindow = "window";

struct ChatEvent;
class WorldBoardFeed;
class ConnectionStatus;

// What one of the program's own lines in the newest-line box speaks of: once
// that has moved on, the line is stale, and the operator page leaves it out.
enum class LineTopic {
  Lasting,     // true until something else is said (a settings note)
  Connection,  // the world's loss and the log-ins again: stale once logged in
  Match,       // a restored or kept match: stale once the phase changes
};

// A match the league kept, as it comes back: the boxes Start Game read, the
// limits, places and clock, and the players' counters by name.
struct RestoredPlayer {
  std::string name;
  int16_t kills = 0, deaths = 0;
  bool inPlay = false;
};
struct MatchRestore {
  std::vector<std::pair<Box, std::string>> boxes;
  bool fragMode = true;
  int16_t clockTicks = 0, fragLimit = 0, timeLimit = 0;
  int16_t respawnX = 0, respawnY = 0, respawnZ = 0, respawnYaw = 0;
  int16_t zoneNwX = 0, zoneNwZ = 0, zoneSeX = 0, zoneSeZ = 0;
  std::string signUpCode;
  std::vector<RestoredPlayer> players;
};

class BotHost {
 public:
  // source, then what was done ("Start Game").
  using ActionLog = std::function<void(const std::string& source, const std::string& action)>;

  BotHost(WorldSdk& sdk, ConsoleView& view, TimerFactory& timers, std::unique_ptr<GameMode> mode,
          Settings settings);
  ~BotHost();
  BotHost(const BotHost&) = delete;
  BotHost& operator=(const BotHost&) = delete;

  // The window's load step; the timers run from construction.
  void Load();
  // One event-pump turn now, as a tick runs it, leaving the timer's phase alone.
  void PumpNow();
  // A world with something to deliver asks for a turn like the tick's, run
  // from the event loop at its next pass: never inside another turn.
  void AskForPass();

  void NewGame();
  void StartGame();
  void PauseGame();
  void ResumeGame();
  void EndGame();
  // The one way every front end gives a match command: logged with its
  // source, then run as the button runs it. Inside a turn it runs in it.
  void Operate(Command command, const std::string& source);
  // The operator puts a player on a team (empty: on none), from any front
  // end: the refusal, or nothing when done.
  Refusal MovePlayer(int32_t session, const std::string& team,
                     const std::string& source);
  // Enter in the speak line says what it holds: an action of its own.
  void MainKeyPress(int character_code, const std::string& source = kFromWindow);
  // A line for the operator in the chat history, shown like any other.
  void Tell(const std::string& line, LineTopic topic = LineTopic::Lasting);
  // The newest-line box holds one of the program's own lines whose topic
  // has moved on (the window shows it all the same).
  bool NewestLineStale() const;
  // Logged in, as the log-in sequence's caption says.
  bool LoggedIn() const;

  // Dialog buttons: a refusal's notice, or nothing when the action ran.
  // failure gets the log-in's first failing code (0: logged in).
  Refusal LogIn(LoginEntries& entries,
                const std::string& source = kFromWindow,
                int* failure = nullptr);
  Refusal Teleport(const TeleportEntries& entries,
                   const std::string& source = kFromWindow);

  // The one way a match comes back, always paused: written in the turn under
  // way (or before the next one), so the scoreboard shows it at that turn's
  // end. A player gets the counters back as the name is seen, now or at the
  // end of a later turn, until the match ends.
  void RestoreMatch(MatchRestore restore);

  // Watchers follow the match from the next turn on; the caller keeps them
  // alive until removed.
  void AddWatcher(MatchWatcher* watcher);
  void RemoveWatcher(MatchWatcher* watcher);

  void LogOut(const std::string& source = kFromWindow);
  // The window closes (or the service stops): never refused.
  void Close(const std::string& source = kFromWindow);

  // Operators' actions go here besides being done (the service's log).
  void SetActionLog(ActionLog log) { action_log_ = std::move(log); }
  // Further front ends that show the actions (the console in the browser).
  int AddActionListener(ActionLog listener);
  void RemoveActionListener(int id);
  void LogAction(const std::string& source, const std::string& action);
  // Hears what the world tells of itself, after the console has shown it.
  void SetStatusFollower(std::function<void(const WorldStatus&)> follower) {
    status_follower_ = std::move(follower);
  }
  // Where the connection's changes are told (the operator page's status
  // line); null stops it. The caller keeps it alive until then.
  void FollowConnection(ConnectionStatus* status) { connection_ = status; }
  ConnectionStatus* connection() { return connection_; }

  Match& match() { return match_; }
  const Match& match() const { return match_; }
  const Settings& settings() const { return settings_; }
  GameMode& mode() { return *mode_; }
  Timer& eventPump() { return *event_pump_; }
  Timer& matchClock() { return *match_clock_; }
  Timer& startDelay() { return *start_delay_; }
  Timer& arrivalPass() { return *arrival_; }

 private:
  // The console as the match sees it: the host's view, whose notices can be
  // caught as well, so an operator in the world hears a refusal.
  class NoticeTap final : public ConsoleView {
   public:
    explicit NoticeTap(ConsoleView& view) : view_(view) {}
    std::string Text(Box box) const override { return view_.Text(box); }
    void SetText(Box box, const std::string& text) override { view_.SetText(box, text); }
    void PrependHistoryLine(const std::string& line) override { view_.PrependHistoryLine(line); }
    void AppendHistoryLine(const std::string& line) override { view_.AppendHistoryLine(line); }
    std::size_t HistoryLineCount() const override { return view_.HistoryLineCount(); }
    void TrimHistory(std::size_t max_lines) override { view_.TrimHistory(max_lines); }
    LineStyle NewestLineStyle() const override { return view_.NewestLineStyle(); }
    void SetNewestLineStyle(const LineStyle& style) override { view_.SetNewestLineStyle(style); }
    bool FragLimitSelected() const override { return view_.FragLimitSelected(); }
    void SelectFragLimit(bool frag) override { view_.SelectFragLimit(frag); }
    std::string Caption() const override { return view_.Caption(); }
    void SetCaption(const std::string& caption) override { view_.SetCaption(caption); }
    void Notice(const std::string& text) override {
      if (caught_) caught_->push_back(text);
      view_.Notice(text);
    }
    std::vector<std::string>* caught_ = nullptr;

   private:
    ConsoleView& view_;
  };

  template <class F>
  void Turn(F&& action);
  void Run(Command command);
  // From inside Wait, like an event.
  void OnWorldStatus(const WorldStatus& status);
  // A whisper that is a match command from a named operator, in a world
  // whose names can be trusted.
  void OnOperatorWhisper(const ChatEvent& chat);
  void OnArrivalPass();
  // Gives the restored counters to the players now here under their names.
  void GiveBackCounters();

  Settings settings_;
  NoticeTap tap_;
  ActionLog action_log_;
  std::map<int, ActionLog> action_listeners_;
  int next_listener_ = 1;
  std::function<void(const WorldStatus&)> status_follower_;
  ConnectionStatus* connection_ = nullptr;
  // The program's own line last put in the newest-line box, as shown.
  std::string told_line_;
  LineTopic told_topic_ = LineTopic::Lasting;
  MatchPhase told_phase_ = MatchPhase::Waiting;
  int turn_depth_ = 0;
  std::unique_ptr<GameMode> mode_;
  std::unique_ptr<Timer> event_pump_;
  std::unique_ptr<Timer> match_clock_;
  std::unique_ptr<Timer> start_delay_;
  std::unique_ptr<Timer> arrival_;  // a one-shot at interval 0
  bool pass_owed_ = false;          // asked for while a turn ran
  bool told_unvouched_ = false;     // why operators' whispers go unheard
  std::unordered_map<std::string, RestoredPlayer> returning_;  // restored, not yet seen again
  Match match_;
  std::unique_ptr<Timer> board_pace_;
  std::unique_ptr<WorldBoardFeed> board_;  // unless worldBoard is off
};

}  // namespace tarnel

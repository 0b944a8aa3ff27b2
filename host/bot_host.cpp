/*
 * Runs a match from three sources: timer ticks, events the world delivers, and calls from front
 * ends. The steps that change the match mostly pass through Turn, which nests freely and, when the
 * outermost action is done, rebuilds the scoreboard, gives restored counters back, publishes to
 * the watchers and shows the teams to the world. Event handlers bound in the constructor open no
 * turn themselves, since events arrive while PumpNow waits on the world inside one. Restored
 * players stay in returning_ until a session with their name turns up.
 */
#include "host/bot_host.h"

#include <algorithm>
#include <utility>

#include "console/chat_log.h"
#include "host/connection_status.h"
#include "host/world/referee_words.h"
#include "host/world/world_events.h"
#include "match/away_pause.h"
#include "match/frag_rule.h"
#include "match/match_clock.h"
#include "match/match_control.h"
#include "match/match_phase.h"
#include "match/match_watch.h"
#include "match/ports/display_text.h"
#include "match/scoreboard.h"
#include "match/team_play.h"
#include "match/world_board_feed.h"
#include "rules/zone/safe_area.h"

namespace tarnel {
namespace {

// What the world tells about itself stands out from its chat.
constexpr LineStyle kWorldStatusStyle{true, false, Rgb{192, 0, 0}};

struct CommandName {
  Command command;
  const char* caption;
  const char* word;
};
// The words have to be lower case without outer spaces, because CommandFromWord trims and lowers
// the whisper before it compares; an entry with a capital would never match.
constexpr CommandName kCommands[] = {
    {Command::NewGame, "New Game", "new"},       {Command::StartGame, "Start Game", "start"},
    {Command::PauseGame, "Pause Game", "pause"}, {Command::ResumeGame, "Resume Game", "resume"},
    {Command::EndGame, "End Game", "end"},
    {Command::CancelReady, "Cancel Ready Check", "cancel"},
};

// Touches the ASCII capitals alone, so the bytes of UTF-8 letters pass unchanged whatever the
// locale.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

const char* CommandCaption(Command command) {
  for (const CommandName& c : kCommands)
    if (c.command == command) return c.caption;
  return "";
}

// Outer spaces and case do not matter, but the whole text must be the word: "  Start " gives
// StartGame, "start now" gives nothing. *command is written only on a match, so the caller has to
// check the result first.
bool CommandFromWord(const std::string& word, Command* command) {
  const std::size_t first = word.find_first_not_of(' ');
  const std::size_t last = word.find_last_not_of(' ');
  // Empty or all spaces: both positions are npos here, and substr would throw on such a start.
  if (first == std::string::npos) return false;
  const std::string trimmed = Lower(word.substr(first, last - first + 1));
  for (const CommandName& c : kCommands) {
    if (trimmed == c.word) {
      *command = c.command;
      return true;
    }
  }
  return false;
}

// match_ takes the tap, the mode, the start-delay timer and settings_, so these are declared
// before it in the class and built first. The body reads settings_ and mode_, as the parameters
// have been moved from.
BotHost::BotHost(WorldSdk& sdk, ConsoleView& view, TimerFactory& timers,
                 std::unique_ptr<GameMode> mode, Settings settings)
    : settings_(std::move(settings)),
      tap_(view),
      mode_(std::move(mode)),
      event_pump_(timers.MakeTimer(timer_name::kEventPump)),
      match_clock_(timers.MakeTimer(timer_name::kMatchClock)),
      start_delay_(timers.MakeTimer(timer_name::kStartDelay)),
      arrival_(timers.MakeTimer(timer_name::kArrivalPass)),
      match_(sdk, tap_, *mode_, *start_delay_, settings_) {
  event_pump_->SetInterval(100);
  event_pump_->SetHandler([this] { PumpNow(); });
  match_clock_->SetInterval(mode_->MatchClockMs());
  match_clock_->SetHandler([this] { Turn([this] { OnMatchClockTick(match_); }); });
  start_delay_->SetInterval(5000);
  start_delay_->SetHandler([this] { Turn([this] { OnStartDelayTick(match_); }); });
  arrival_->SetInterval(0);
  arrival_->SetHandler([this] { OnArrivalPass(); });

  // The match takes in the chat line first, then a command it may hold is obeyed, and the reminder
  // to a paused player comes last, so it goes by the phase the command left.
  BindDecoded<ChatEvent>(sdk, [this](const auto& e) {
    OnChat(match_, e);
    OnOperatorWhisper(e);
    TellPausedAway(match_, e.session);
  });
  BindDecoded<ConsoleMessageEvent>(sdk, [this](const auto& e) { OnConsoleMessage(match_, e); });
  BindDecoded<AvatarClickEvent>(sdk, [this](const auto& e) {
    OnAvatarClick(match_, e);
    TellPausedAway(match_, e.shooter);
  });
  BindDecoded<SafeAreaTriggerEvent>(sdk, [this](const auto& e) {
    OnSafeAreaTrigger(match_, e);
    TellPausedAway(match_, e.session);
  });
  mode_->BindEditionEvents(sdk, match_);
  // Decided once, at construction: without a ready check the host binds no handler for departures
  // here.
  if (match_.readyCheck.on) {
    BindDecoded<AvatarDeleteEvent>(sdk, [this](const auto& e) { LeftWorld(match_, e.session); });
  }
  sdk.BindStatus([this](const WorldStatus& status) { OnWorldStatus(status); });
  sdk.BindArrival([this] { AskForPass(); });

  if (settings_.worldBoard) {
    board_pace_ = timers.MakeTimer(timer_name::kBoardPace);
    board_ = std::make_unique<WorldBoardFeed>(match_, *board_pace_);
    match_.watchers.push_back(board_.get());
  }

  // Enabled last, when the handlers, event bindings and board are in place, so a first tick finds
  // everything ready.
  event_pump_->SetEnabled(true);
  match_clock_->SetEnabled(true);
}

// The arrival callback holds this, so it is taken back in case the world outlives the host. The
// board is destroyed before match_, being declared after it, and must not stay in the watcher
// list.
BotHost::~BotHost() {
  match_.sdk.BindArrival(nullptr);
  if (board_) std::erase(match_.watchers, board_.get());
}

// A nested call, such as Operate from a whisper during PumpNow, just runs its action at depth 1
// and leaves the closing steps to the outer turn. Those steps run at depth 0, so an entry called
// from one of them is a full turn of its own.
template <class F>
void BotHost::Turn(F&& action) {
  // One turn however its steps nest: the scoreboard is rebuilt at the end.
  if (turn_depth_ > 0) {
    action();
    return;
  }
  ++turn_depth_;
  action();
  --turn_depth_;
  FlushScoreboard(match_);
  if (!returning_.empty()) {
    // Before the watchers: the league journals the counters given back in this turn.
    GiveBackCounters();
    // Names not seen by the end of the match are forgotten, or their old counters would turn up in
    // the next one.
    if (match_.phase == MatchPhase::Over) returning_.clear();
  }
  PublishTurn(match_);
  ShowTeamsToWorld(match_);
  if (pass_owed_) {
    pass_owed_ = false;
    AskForPass();
  }
}

// The tarnel:: prefix is needed: without it the members of the same names would be called, and
// they come back here through Turn.
void BotHost::Run(Command command) {
  switch (command) {
    case Command::NewGame: tarnel::NewGame(match_); break;
    case Command::StartGame: tarnel::StartGame(match_); break;
    case Command::PauseGame: tarnel::PauseGame(match_); break;
    case Command::ResumeGame: tarnel::ResumeGame(match_); break;
    case Command::EndGame: tarnel::EndGame(match_); break;
    case Command::CancelReady: tarnel::CancelReady(match_); break;
  }
}

// Listeners hear the action in the order they were added, since ids grow and the map is sorted.
// One must not remove itself while it is called, as that erases the entry the loop stands on.
void BotHost::LogAction(const std::string& source, const std::string& action) {
  if (action_log_) action_log_(source, action);
  for (const auto& [id, listener] : action_listeners_) listener(source, action);
}

// Ids start at 1 and are not reused, so removing one twice does nothing to a later listener.
int BotHost::AddActionListener(ActionLog listener) {
  const int id = next_listener_++;
  action_listeners_.emplace(id, std::move(listener));
  return id;
}

void BotHost::RemoveActionListener(int id) { action_listeners_.erase(id); }

// Logged before the command runs, so a command that the match then refuses is in the log too.
void BotHost::Operate(Command command, const std::string& source) {
  LogAction(source, CommandCaption(command));
  Turn([this, command] { Run(command); });
}

// The speaker's name must equal a listed one exactly, case included, while the command word may be
// in any case. Texts that hold no command, and speakers not on the list, get no answer.
void BotHost::OnOperatorWhisper(const ChatEvent& chat) {
  if (settings_.operators.empty() || chat.type != 2) return;
  Command command;
  if (!CommandFromWord(chat.message, &command)) return;
  if (command == Command::CancelReady && !match_.readyCheck.on) return;
  const std::string& speaker = chat.name;
  if (std::find(settings_.operators.begin(), settings_.operators.end(), speaker) ==
      settings_.operators.end())
    return;
  // Asked only after the name was found in the list, so ordinary users whispering "start" do not
  // set off the note to the operator.
  if (!match_.sdk.NamesAuthenticated()) {
    // Anyone may wear a listed name in such a world; the operator is told
    // once why the order went unheard.
    if (!told_unvouched_)
      Tell("Whispered commands are not obeyed here: this world does not vouch that its names "
           "are their users' own.");
    told_unvouched_ = true;
    return;
  }
  const int32_t session = chat.session;
  std::vector<std::string> refusals;
  // From here until the reset below, notices are collected as well as shown. The pointer refers to
  // a local list, so it must be null again before this method returns.
  tap_.caught_ = &refusals;
  Operate(command, "in-world " + speaker);
  tap_.caught_ = nullptr;
  // No notice means the command went through: the operator then hears, for example, "Start Game:
  // done."
  if (refusals.empty()) refusals.push_back(std::string(CommandCaption(command)) + ": done.");
  for (const std::string& line : refusals) match_.sdk.Whisper(session, line);
}

// Writes the kept values straight into the boxes and the match state and does not run Start Game.
// It opens no turn, so rebuilding the scoreboard is left to the turn around it or the next one.
void BotHost::RestoreMatch(MatchRestore restore) {
  for (const auto& [box, text] : restore.boxes) match_.view.SetText(box, text);
  match_.view.SelectFragLimit(restore.fragMode);
  MatchState& st = match_.state;
  st.clockTicks = restore.clockTicks;
  st.fragLimit = restore.fragLimit;
  st.timeLimit = restore.timeLimit;
  st.respawnX = restore.respawnX;
  st.respawnY = restore.respawnY;
  st.respawnZ = restore.respawnZ;
  st.respawnYaw = restore.respawnYaw;
  st.zoneNwX = restore.zoneNwX;
  st.zoneNwZ = restore.zoneNwZ;
  st.zoneSeX = restore.zoneSeX;
  st.zoneSeZ = restore.zoneSeZ;
  st.signUpCode = std::move(restore.signUpCode);
  // A second restore replaces the names still awaited from the first.
  returning_.clear();
  for (RestoredPlayer& p : restore.players) {
    // Copied out first, because p itself moves into the same entry. If a name comes twice, emplace
    // keeps the first player.
    std::string name = p.name;
    returning_.emplace(std::move(name), std::move(p));
  }
  GiveBackCounters();
  PausePlay(match_);
  RequestRefresh(match_);
}

// Each restored entry is used once: the first session found under the name gets the kills, deaths
// and place in play, and the entry is erased, so a second session with that name gets nothing.
void BotHost::GiveBackCounters() {
  PlayerTable& table = match_.table;
  for (int32_t s : table.Touched()) {
    if (returning_.empty()) return;
    const std::string& name = table.Name(s);
    if (name.empty()) continue;
    const auto found = returning_.find(name);
    if (found == returning_.end()) continue;
    table.SetCounters(s, found->second.kills, found->second.deaths);
    table.SetInPlay(s, found->second.inPlay);
    returning_.erase(found);
    RequestRefresh(match_);
  }
}

void BotHost::AddWatcher(MatchWatcher* watcher) { match_.watchers.push_back(watcher); }

void BotHost::RemoveWatcher(MatchWatcher* watcher) { std::erase(match_.watchers, watcher); }

void BotHost::Load() { HoldFire(match_); }

void BotHost::PumpNow() { Turn([this] { match_.sdk.Wait(0); }); }

void BotHost::AskForPass() {
  // However many arrivals come before it, one pass takes them all.
  if (!arrival_->Enabled()) arrival_->SetEnabled(true);
}

// Disabling the timer first makes it a one-shot and lets arrivals during the pass arm it again.
// Inside a turn it stays off, or interval 0 would fire over and over; the end of that turn arms it
// instead.
void BotHost::OnArrivalPass() {
  arrival_->SetEnabled(false);
  // Only a turn that yields to the event loop gets here inside one.
  if (turn_depth_ > 0) {
    pass_owed_ = true;
    return;
  }
  PumpNow();
}

void BotHost::NewGame() { Turn([this] { Run(Command::NewGame); }); }
void BotHost::StartGame() { Turn([this] { Run(Command::StartGame); }); }
void BotHost::PauseGame() { Turn([this] { Run(Command::PauseGame); }); }
void BotHost::ResumeGame() { Turn([this] { Run(Command::ResumeGame); }); }
void BotHost::EndGame() { Turn([this] { Run(Command::EndGame); }); }
// Only Enter (13) is logged as an action; other keys go to the match unlogged.
void BotHost::MainKeyPress(int code, const std::string& source) {
  if (code == 13) LogAction(source, "Say");
  Turn([this, code] { OnMainKeyPress(match_, code); });
}
// The log entry comes before the attempt, so refused moves appear too: session 12 with an empty
// team reads "Move 12 to no team".
Refusal BotHost::MovePlayer(int32_t session, const std::string& team,
                            const std::string& source) {
  LogAction(source, "Move " + std::to_string(session) + " to " + (team.empty() ? "no team" : team));
  Refusal refusal;
  Turn([&] { refusal = tarnel::MovePlayer(match_, session, team); });
  return refusal;
}

void BotHost::Tell(const std::string& line, LineTopic topic) {
  Turn([&] {
    PushLogLine(match_, line);
    // Kept in its displayed form, because NewestLineStale compares it with the text of the box.
    told_line_ = DisplayLine(line);
    told_topic_ = topic;
    told_phase_ = match_.phase;
  });
}

bool BotHost::LoggedIn() const { return match_.view.Caption() != phrase::kLoggedOutCaption; }

// A box that shows anything else is not stale, since the line in it is not the one remembered
// here. Otherwise the topic decides: a Match line told while Waiting goes stale with the first
// other phase.
bool BotHost::NewestLineStale() const {
  if (told_line_.empty() || match_.view.Text(Box::ChatF) != told_line_) return false;
  switch (told_topic_) {
    case LineTopic::Lasting: return false;
    case LineTopic::Connection: return LoggedIn();
    case LineTopic::Match: return match_.phase != told_phase_;
  }
  return false;
}

// A refusal leaves the connection status as it was and sets *failure to 0, the same value as
// success, so callers must look at the refusal before the code.
Refusal BotHost::LogIn(LoginEntries& entries, const std::string& source,
                       int* failure) {
  LogAction(source, "Log In");
  Refusal refusal;
  int code = 0;
  Turn([&] { refusal = RunLogin(match_, *event_pump_, entries, &code); });
  if (failure) *failure = refusal ? 0 : code;
  if (connection_ && !refusal) {
    // A failure's reason, when the world gave one, came as it failed.
    if (code == 0)
      connection_->LoggedIn(entries.world);
    else if (connection_->state() != ConnectionStatus::State::Lost)
      connection_->Lost(entries.world, "Error" + std::to_string(code));
  }
  return refusal;
}

Refusal BotHost::Teleport(const TeleportEntries& entries,
                          const std::string& source) {
  LogAction(source, "Teleport");
  return RunTeleport(match_.sdk, entries);
}

void BotHost::OnWorldStatus(const WorldStatus& status) {
  // The roster and the match stay as they are: a new log-in continues them.
  match_.view.SetNewestLineStyle(kWorldStatusStyle);
  PushLogLine(match_, status.text);
  // A Dropped status is only shown and passed on. The other kinds set the logged-out caption,
  // which LoggedIn reads, so the line counts as current until a log-in changes the caption.
  if (status.kind != WorldStatus::Kind::Dropped) {
    match_.view.SetCaption(phrase::kLoggedOutCaption);
    told_line_ = DisplayLine(status.text);
    told_topic_ = LineTopic::Connection;
    if (connection_) connection_->Lost(match_.world, status.text);
  }
  if (status_follower_) status_follower_(status);
}

// Unlike Close, this leaves the timers running.
void BotHost::LogOut(const std::string& source) {
  LogAction(source, "Log Out");
  match_.sdk.Exit();
  match_.sdk.Destroy();
  if (connection_) connection_->LoggedOut();
}

// The farewell has to be said before Exit, while the bot is still in the world. The timers are
// then stopped so that no tick reaches the SDK after Destroy, and pass_owed_ is cleared because a
// turn still under way would otherwise arm the arrival timer again at its end.
void BotHost::Close(const std::string& source) {
  LogAction(source, "Close");
  if (connection_) connection_->LoggedOut();
  match_.sdk.Say(phrase::kLoggingOut);
  match_.sdk.Exit();
  match_.sdk.Destroy();
  event_pump_->SetEnabled(false);
  match_clock_->SetEnabled(false);
  start_delay_->SetEnabled(false);
  arrival_->SetEnabled(false);
  if (board_pace_) board_pace_->SetEnabled(false);
  pass_owed_ = false;
}

}  // namespace tarnel

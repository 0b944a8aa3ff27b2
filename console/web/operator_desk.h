// What the console in the browser reaches of the program: the console model
// it draws and edits, and the same entries the window's buttons, menu and
// dialogs use. It holds no rules; the program's host answers every control.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "match/ports/refusal.h"

namespace tarnel {

class ConsoleModel;

class OperatorDesk {
 public:
  // A dialog's boxes by their control names ("txtCit", "txtZ", ...).
  using Boxes = std::map<std::string, std::string>;

  virtual ~OperatorDesk() = default;

  virtual ConsoleModel& Model() = 0;
  // A game button (cmdNew, cmdStart, cmdEnd, cmdPause, cmdResume, and
  // cmdCancelReady for a ready check) or the
  // menu's mnuLogOut, for source; false when there is no such control.
  virtual bool Press(const std::string& control, const std::string& source) = 0;
  // Enter in the speak line, which holds what is said.
  virtual void Say(const std::string& source) = 0;
  // frmLogIn's and frmTeleport's Log In and Teleport buttons: the refusal's
  // notice, or nothing when it ran. LogIn hands back the avatar box as the
  // sequence left it.
  virtual Refusal LogIn(const Boxes& boxes, const std::string& source, std::string* avatar) = 0;
  virtual Refusal Teleport(const Boxes& boxes, const std::string& source) = 0;
  // Puts the player of that session on a team (empty: on none): the
  // refusal, or nothing when done.
  virtual Refusal MovePlayer(int32_t session, const std::string& team, const std::string& source) = 0;
  // The match as the spectators' page has it (phase, limit, time left, board).
  virtual std::string MatchJson() = 0;
  // The world connection for the page's status line, a JSON object: state
  // (loggedIn, lost, loggedOut), world, since, reason, nextAttempt, attempt.
  virtual std::string ConnectionJson() = 0;
  // The newest-line box as the page shows it: the program's own line once
  // what it spoke of has moved on (a log-in attempt, once logged in) is left
  // out; the window keeps it.
  virtual std::string NewestLine() = 0;
  // Whom a session is in the world, or empty.
  virtual std::string NameOf(int32_t session) = 0;
  virtual std::string Program() const = 0;
  virtual std::string RespawnCaption() const = 0;
  // Into the action log (the program's log and the console's), as every
  // front end's actions go.
  virtual void LogAction(const std::string& source, const std::string& action) = 0;
  // Whether the world vouches for its users' names (operators may whisper).
  virtual bool NamesAuthenticated() = 0;
  // A match the league holds that did not end, in words, while it waits
  // for the operator's answer; nothing otherwise.
  virtual std::optional<std::string> Unfinished() = 0;
  // Restore it (paused) or keep it as interrupted, the same way the window's
  // box does: the notice why not when there is nothing (left) to answer.
  virtual Refusal SettleUnfinished(bool restore, const std::string& source) = 0;
};

}  // namespace tarnel

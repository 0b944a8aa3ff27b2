/*
 * Carries out the operator's match commands and the end of the start delay. StartGame checks the
 * boxes, may stop for the ready check, then captures the settings, opens the field and starts the
 * delay timer; OnStartDelayTick later opens fire. The other commands drop a running ready check
 * before they touch the match, so it cannot carry over into the new state.
 */
#include "match/match_control.h"

#include <optional>
#include <string>

#include "host/world/referee_words.h"
#include "match/match_phase.h"
#include "match/scoreboard.h"
#include "match/start_boxes.h"
#include "match/team_play.h"

namespace tarnel {
namespace {

struct RespawnBoxes {
  ScaledBox ns, alt, we, yaw;
};

RespawnBoxes RespawnBoxesOf(const GameMode& mode) {
  const std::string frame = mode.RespawnFrameCaption();
  return {{Box::Zgz, frame + " NS", 3, 0},
          {Box::Ygz, frame + " Alt", 2, 0},
          {Box::Xgz, frame + " WE", 3, 0},
          {Box::Yawgz, frame + " Yaw", 1, 0}};
}

// With a largest limit of 1000 the box takes -1000 to 1000; once the largest reaches kCounterMax,
// the low end is -32768.
WholeBox TimeBoxOf(const GameMode& mode) {
  const int32_t hi = mode.TimeLimitMax();
  // A clock that multiplies the limit needs its product to fit both ways;
  // an unscaled one takes the whole 16-bit range.
  const int32_t lo = hi >= kCounterMax ? -32768 : -hi;
  return {Box::Time, "Time Limit", lo, hi, 15};
}

// Every box Start Game reads, in the order it reads them; the first bad one.
Refusal FindBadBox(const Match& match, const RespawnBoxes& respawn,
                   const WholeBox& time) {
  for (const ScaledBox* box : {&respawn.ns, &respawn.alt, &respawn.we, &respawn.yaw})
    if (auto notice = CheckBox(match.view, *box)) return notice;
  if (auto notice = match.mode.CheckStartBoxes(match.view)) return notice;
  return CheckBox(match.view, time);
}

}  // namespace

void NewGame(Match& match) {
  CancelReadyCheck(match);
  HoldFire(match);
  match.state.clockTicks = 0;
  match.table.ResetMatchColumns();
  RequestRefresh(match);
}

void StartGame(Match& match) {
  const RespawnBoxes respawn = RespawnBoxesOf(match.mode);
  const WholeBox time = TimeBoxOf(match.mode);
  // Comes before anything changes: a bad box costs a notice and leaves the match as it was.
  if (auto notice = FindBadBox(match, respawn, time)) {
    match.view.Notice(*notice);
    return;
  }
  // True ends this call with no setting captured and the field not opened.
  if (WaitForReady(match)) return;

  MatchState& state = match.state;
  const ConsoleView& view = match.view;
  match.mode.CaptureStart(view, state);
  // These dereferences rely on FindBadBox having passed the same boxes, so a box read here must be
  // checked there too.
  state.respawnZ = *ReadBox(view, respawn.ns);
  state.respawnY = *ReadBox(view, respawn.alt);
  state.respawnX = *ReadBox(view, respawn.we);
  state.respawnYaw = *ReadBox(view, respawn.yaw);
  state.timeLimit = *ReadBox(view, time);

  OpenField(match);
  match.startDelay.SetEnabled(true);
  WorldSdk& sdk = match.sdk;
  sdk.IntSet(attr::kTeleportX, state.respawnX);
  sdk.IntSet(attr::kTeleportY, state.respawnY);
  sdk.IntSet(attr::kTeleportZ, state.respawnZ);
  sdk.IntSet(attr::kTeleportYaw, state.respawnYaw);
  sdk.StringSet(attr::kTeleportWorld, "");
  sdk.BoolSet(attr::kTeleportWarp, false);
  // Needs CaptureStart to have run, because the mode words the line from the captured state.
  if (auto line = match.mode.StartLine(state, view.FragLimitSelected())) sdk.Say(*line);
  sdk.Say(phrase::kFieldOpen);
  state.clockTicks = 0;
  AssignTeamless(match);
}

void PauseGame(Match& match) {
  CancelReadyCheck(match);
  PausePlay(match);
  match.sdk.Say(phrase::kPaused);
}

void ResumeGame(Match& match) {
  CancelReadyCheck(match);
  ResumePlay(match);
  match.sdk.Say(phrase::kResumed);
}

void EndGame(Match& match) {
  CancelReadyCheck(match);
  EndMatch(match, MatchEnd::Host, phrase::kEndedByHost);
}

void CancelReady(Match& match) {
  // The one caller that uses the result: elsewhere having no check to cancel is normal, here the
  // operator asked for it.
  if (!CancelReadyCheck(match)) match.view.Notice("Cancel refused: no ready check is running.");
}

// Switches its own timer off, so fire opens once per start; StartGame enables it again.
void OnStartDelayTick(Match& match) {
  OpenFire(match);
  match.startDelay.SetEnabled(false);
  match.sdk.Say(phrase::kOpenFire);
}

}  // namespace tarnel

/*
 * Carries the browser console's requests to the host, the scoreboard feed, the model or the
 * services. Box texts arrive in a map keyed by control name and are copied into the same entry
 * structs the host takes from the dialogs. The desk checks little itself: refusals come back from
 * the host or the services and are passed on unchanged.
 */
#include "host/qt/host_desk.h"

#include "host/connection_status.h"
#include "host/qt/program_services.h"
#include "match/player_table.h"
#include "match/scoreboard_feed.h"

namespace tarnel {
namespace {

// A box missing from the map reads as empty, so the host sees it like one left blank. Looking it
// up with find leaves the caller's map unaltered.
std::string Of(const OperatorDesk::Boxes& boxes, const char* name) {
  const auto it = boxes.find(name);
  return it == boxes.end() ? std::string() : it->second;
}

}  // namespace

// The game buttons and the menu's Log Out, by their control names, to the
// host's entries the window's own call.
bool HostDesk::Press(const std::string& control, const std::string& source) {
  struct Button {
    const char* control;
    void (*press)(BotHost& host, const std::string& source);
  };
  // The lambdas capture nothing, so they convert to plain function pointers and the table can be
  // constexpr. A new button needs only a row.
  static constexpr Button kButtons[] = {
      {"cmdNew", [](BotHost& h, const std::string& s) { h.Operate(Command::NewGame, s); }},
      {"cmdStart", [](BotHost& h, const std::string& s) { h.Operate(Command::StartGame, s); }},
      {"cmdEnd", [](BotHost& h, const std::string& s) { h.Operate(Command::EndGame, s); }},
      {"cmdPause", [](BotHost& h, const std::string& s) { h.Operate(Command::PauseGame, s); }},
      {"cmdResume", [](BotHost& h, const std::string& s) { h.Operate(Command::ResumeGame, s); }},
      {"cmdCancelReady", [](BotHost& h, const std::string& s) { h.Operate(Command::CancelReady, s); }},
      {"mnuLogOut", [](BotHost& h, const std::string& s) { h.LogOut(s); }},
  };
  for (const Button& b : kButtons) {
    if (control == b.control) {
      b.press(host_, source);
      return true;
    }
  }
  // An unknown control name does nothing and is reported to the caller.
  return false;
}

// Hands over no text, only the key code and the source.
void HostDesk::Say(const std::string& source) { host_.MainKeyPress(13, source); }

Refusal HostDesk::LogIn(const Boxes& boxes, const std::string& source, std::string* avatar) {
  LoginEntries entries;
  entries.citizen = Of(boxes, "txtCit");
  entries.password = Of(boxes, "txtPPW");
  entries.botName = Of(boxes, "txtBot");
  entries.world = Of(boxes, "txtWorld");
  // The axis letters do not follow the field order: Z is north-south, X west-east and Y altitude.
  entries.ns = Of(boxes, "txtZ");
  entries.we = Of(boxes, "txtX");
  entries.alt = Of(boxes, "txtY");
  entries.rotation = Of(boxes, "txtYaw");
  entries.avatar = Of(boxes, "txtAv");
  // entries is passed to be changed in place, so the avatar is read back after the call, whether
  // or not it was refused.
  Refusal refusal = host_.LogIn(entries, source);
  // The sequence fills an empty Avatar box with its default, as in the dialog.
  if (avatar) *avatar = entries.avatar;
  return refusal;
}

Refusal HostDesk::Teleport(const Boxes& boxes, const std::string& source) {
  TeleportEntries entries;
  entries.we = Of(boxes, "txtX");
  entries.alt = Of(boxes, "txtY");
  entries.ns = Of(boxes, "txtZ");
  entries.rotation = Of(boxes, "txtYaw");
  entries.avatar = Of(boxes, "txtAv");
  return host_.Teleport(entries, source);
}

Refusal HostDesk::MovePlayer(int32_t session, const std::string& team, const std::string& source) {
  return host_.MovePlayer(session, team, source);
}

std::string HostDesk::MatchJson() { return feed_.StateJson(); }

std::string HostDesk::ConnectionJson() { return services_.connection().Json(); }

// A stale line is given as empty rather than repeated from the box.
std::string HostDesk::NewestLine() {
  return host_.NewestLineStale() ? std::string() : model_.Text(Box::ChatF);
}

std::string HostDesk::NameOf(int32_t session) {
  // Asked before the table is read, so a session without a row yields an empty name.
  if (!PlayerTable::HasRow(session)) return {};
  return host_.match().table.Name(session);
}

std::string HostDesk::Program() const { return host_.match().mode.ProgramName(); }

std::string HostDesk::RespawnCaption() const { return host_.match().mode.RespawnFrameCaption(); }

bool HostDesk::NamesAuthenticated() { return host_.match().sdk.NamesAuthenticated(); }

std::optional<std::string> HostDesk::Unfinished() { return services_.Unfinished(); }

Refusal HostDesk::SettleUnfinished(bool restore, const std::string& source) {
  return services_.SettleUnfinished(restore, source);
}

}  // namespace tarnel

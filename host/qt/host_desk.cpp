#include "host/qt/host_desk.h"

#include "host/connection_status.h"
#include "host/qt/program_services.h"
#include "match/player_table.h"
#include "match/scoreboard_feed.h"

namespace tarnel {
namespace {

std::string Of(const OperatorDesk::Boxes& boxes, const char* name) {
  const auto it = boxes.find(name);
  return it == boxes.end() ? std::string() : it->second;
}

}  // namespace

bool HostDesk::Press(const std::string& control, const std::string& source) {
  struct Button {
    const char* control;
    Command command;
  };
  static constexpr Button kButtons[] = {
      {"cmdNew", Command::NewGame},     {"cmdStart", Command::StartGame},
      {"cmdEnd", Command::EndGame},     {"cmdPause", Command::PauseGame},
      {"cmdResume", Command::ResumeGame}, {"cmdCancelReady", Command::CancelReady},
  };
  for (const Button& b : kButtons) {
    if (control == b.control) {
      host_.Operate(b.command, source);
      return true;
    }
  }
  if (control == "mnuLogOut") {
    host_.LogOut(source);
    return true;
  }
  return false;
}

void HostDesk::Say(const std::string& source) { host_.MainKeyPress(13, source); }

std::optional<std::string> HostDesk::LogIn(const Boxes& boxes, const std::string& source,
                                           std::string* avatar) {
  LoginEntries entries;
  entries.citizen = Of(boxes, "txtCit");
  entries.password = Of(boxes, "txtPPW");
  entries.botName = Of(boxes, "txtBot");
  entries.world = Of(boxes, "txtWorld");
  entries.ns = Of(boxes, "txtZ");
  entries.we = Of(boxes, "txtX");
  entries.alt = Of(boxes, "txtY");
  entries.rotation = Of(boxes, "txtYaw");
  entries.avatar = Of(boxes, "txtAv");
  std::optional<std::string> refusal = host_.LogIn(entries, source);
  // The sequence fills an empty Avatar box with its default, as in the dialog.
  if (avatar) *avatar = entries.avatar;
  return refusal;
}

std::optional<std::string> HostDesk::Teleport(const Boxes& boxes, const std::string& source) {
  TeleportEntries entries;
  entries.we = Of(boxes, "txtX");
  entries.alt = Of(boxes, "txtY");
  entries.ns = Of(boxes, "txtZ");
  entries.rotation = Of(boxes, "txtYaw");
  entries.avatar = Of(boxes, "txtAv");
  return host_.Teleport(entries, source);
}

std::optional<std::string> HostDesk::MovePlayer(int32_t session, const std::string& team,
                                                const std::string& source) {
  return host_.MovePlayer(session, team, source);
}

std::string HostDesk::MatchJson() { return feed_.StateJson(); }

std::string HostDesk::ConnectionJson() { return services_.connection().Json(); }

std::string HostDesk::NewestLine() {
  return host_.NewestLineStale() ? std::string() : model_.Text(Box::ChatF);
}

std::string HostDesk::NameOf(int32_t session) {
  if (!PlayerTable::HasRow(session)) return {};
  return host_.match().table.Name(session);
}

std::string HostDesk::Program() const { return host_.match().mode.ProgramName(); }

std::string HostDesk::RespawnCaption() const { return host_.match().mode.RespawnFrameCaption(); }

bool HostDesk::NamesAuthenticated() { return host_.match().sdk.NamesAuthenticated(); }

std::optional<std::string> HostDesk::Unfinished() { return services_.Unfinished(); }

std::optional<std::string> HostDesk::SettleUnfinished(bool restore, const std::string& source) {
  return services_.SettleUnfinished(restore, source);
}

}  // namespace tarnel

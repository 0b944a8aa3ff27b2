#include "rules/zone/safe_area.h"

#include <optional>
#include <string>

#include "match/scoreboard.h"

namespace tarnel {
namespace {

bool Matches(const std::optional<std::string>& code, const std::string& text) {
  return code && *code == text;
}

}  // namespace

void OnSafeAreaTrigger(Match& match, const SafeAreaTriggerEvent& trigger) {
  const std::string& text = trigger.text;
  const int32_t session = trigger.session;
  if (!PlayerTable::HasRow(session)) return;

  PlayerTable& table = match.table;
  // Both rules look at the flag as the event found it, so a code used for
  // both exit and entry works as a door rather than undoing itself.
  const bool in_play = table.InPlay(session);
  if (!in_play && Matches(match.mode.SafeAreaExitCode(match), text)) {
    table.SetInPlay(session, true);
    match.sdk.Whisper(session, "You have left the safe area!");
  } else if (in_play && Matches(match.settings.safeAreaEntryCode, text)) {
    table.SetInPlay(session, false);
    match.sdk.Whisper(session, "You have entered the safe area.");
  }
  RequestRefresh(match);
}

}  // namespace tarnel

#include "rules/registration/sign_up.h"

#include <string>

#include "match/scoreboard.h"

namespace tarnel {

void OnSignUpTrigger(Match& match) {
  const std::string text = match.sdk.StringGet(attr::kSignUpText);
  const int32_t session = match.sdk.IntGet(attr::kAvatarSession);
  match.sdk.StringGet(attr::kAvatarName);  // names come from the chat log instead
  if (!PlayerTable::HasRow(session)) return;

  if (match.state.fieldOpen) {
    // The code captured at Start Game, not the box as it reads now.
    if (text == match.state.signUpCode) {
      match.table.SetInPlay(session, true);
      match.sdk.Whisper(session, "You are leaving the safe zone.");
    }
  } else {
    match.sdk.Whisper(session, "Registration is not open at this time.");
  }
  RequestRefresh(match);
}

}  // namespace tarnel

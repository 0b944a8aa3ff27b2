#include "rules/registration/sign_up.h"

#include <string>

#include "match/scoreboard.h"

namespace tarnel {

void OnSignUpTrigger(Match& match, const SignUpTriggerEvent& trigger) {
  const std::string& text = trigger.text;
  const int32_t session = trigger.session;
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

// The connection sequence run by the log-in dialog's "Log In" button.
#pragma once

#include <optional>
#include <string>

#include "match/match.h"
#include "match/ports/refusal.h"
#include "match/ports/timer.h"

namespace tarnel {

// The dialog's boxes, as typed.
struct LoginEntries {
  std::string citizen;
  std::string password;
  std::string botName;
  std::string world;
  std::string ns;        // txtZ
  std::string we;        // txtX
  std::string alt;       // txtY
  std::string rotation;  // txtYaw
  std::string avatar;    // txtAv; "8" when empty
};

// Runs the sequence. A refused entry makes no SDK call and returns the notice
// to show; otherwise the sequence has run and nothing is returned. failure,
// when given, gets the code of the first step that failed (0: logged in).
Refusal RunLogin(Match& match, Timer& callback, LoginEntries& entries,
                 int* failure = nullptr);

}  // namespace tarnel

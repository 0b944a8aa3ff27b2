// The operator's five match commands and the start delay's tick.
#pragma once

#include "match/match.h"

namespace tarnel {

void NewGame(Match& match);
void StartGame(Match& match);
void PauseGame(Match& match);
void ResumeGame(Match& match);
void EndGame(Match& match);
// The operator calls off a ready check (readyUp).
void CancelReady(Match& match);
void OnStartDelayTick(Match& match);

}  // namespace tarnel

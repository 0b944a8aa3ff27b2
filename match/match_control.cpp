#include "match/match_control.h"

namespace tarnel {

void NewGame(Match&) {}
void StartGame(Match&) {}
void PauseGame(Match&) {}
void ResumeGame(Match&) {}
void EndGame(Match&) {}
void OnStartDelayTick(Match&) {}

}  // namespace tarnel

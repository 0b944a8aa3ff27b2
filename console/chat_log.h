// The world's chat and console messages in the console, the operator's chat
// line and the whispered score query.
#pragma once

#include <cstddef>
#include <string>

#include "match/match.h"

namespace tarnel {

void PushLogLine(Match& match, const std::string& line);
void OnChat(Match& match);
void OnConsoleMessage(Match& match);
void OnMainKeyPress(Match& match, int character_code);
void AnswerScoreQuery(Match& match, int32_t session);

}  // namespace tarnel

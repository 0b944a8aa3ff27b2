// The world's chat and console messages in the console, the operator's chat
// line and the whispered score query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/world/world_events.h"
#include "match/match.h"

namespace tarnel {

// Lines kept in txtChat, the trailing empty line included; the oldest go
// first. Enough for days of a busy world, small enough to stay responsive.
inline constexpr std::size_t kHistoryCap = 100000;

// The newest line moves to the top of the history; line becomes the newest.
void PushLogLine(Match& match, const std::string& line);
void OnChat(Match& match, const ChatEvent& chat);
void OnConsoleMessage(Match& match, const ConsoleMessageEvent& message);
void OnMainKeyPress(Match& match, int character_code);
// The standings whispered to the session that asked for them.
void AnswerScoreQuery(Match& match, int32_t session);

}  // namespace tarnel

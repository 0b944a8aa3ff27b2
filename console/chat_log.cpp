#include "console/chat_log.h"

namespace tarnel {

void PushLogLine(Match&, const std::string&) {}
void OnChat(Match&) {}
void OnConsoleMessage(Match&) {}
void OnMainKeyPress(Match&, int) {}
void AnswerScoreQuery(Match&, int32_t) {}

}  // namespace tarnel

/*
 * Turns chat, console messages and the operator's typed lines into styled lines in the console
 * view, and answers whispered queries. Shown text goes through PushLogLine, which keeps the newest
 * line in a box of its own above the history. OnChat and OnConsoleMessage set the newest line's
 * style before they push.
 */
#include "console/chat_log.h"

#include <algorithm>

#include "match/ports/display_text.h"
#include "match/scoreboard.h"

namespace tarnel {
namespace {

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhisperBlue{0, 0, 255};
constexpr int kEnter = 13;

// A component of 300 becomes 255 and -5 becomes 0.
int ClampComponent(int32_t value) { return static_cast<int>(std::clamp<int32_t>(value, 0, 255)); }

}  // namespace

void PushLogLine(Match& match, const std::string& line) {
  ConsoleView& view = match.view;
  // The history grows at its top only: its cost is the line's, not the log's.
  view.PrependHistoryLine(view.Text(Box::ChatF));
  // Comes after the prepend, which still reads the previous newest line from this box.
  view.SetText(Box::ChatF, DisplayLine(line));
  view.TrimHistory(kHistoryCap);
}

void OnChat(Match& match, const ChatEvent& chat) {
  const std::string& message = chat.message;
  const std::string& speaker = chat.name;
  const int32_t type = chat.type;
  const int32_t session = chat.session;

  // Runs before the type is looked at, so a message shown nowhere can still cause a refresh.
  if (match.mode.OnSpeaker(match.table, session, speaker)) RequestRefresh(match);

  const std::string from = speaker + "(" + std::to_string(session) + ")";
  switch (type) {
    case 0:
      match.view.SetNewestLineStyle({false, false, kBlack});
      PushLogLine(match, from + ":     " + message);
      break;
    case 1:
      match.view.SetNewestLineStyle({true, false, kBlack});
      PushLogLine(match, from + ":       " + message);
      break;
    case 2:
      match.view.SetNewestLineStyle({false, false, kWhisperBlue});
      PushLogLine(match, "Whisper from " + from + ":      " + message);
      break;
    default:
      break;  // shown nowhere
  }

  // The match is exact: "Score" or "score " gets no answer.
  if (type == 2 && message == "score") AnswerScoreQuery(match, session);
  if (type == 2 && message == "stats") {
    // The callback copies the session but refers to the sdk, which must outlive any callback a
    // watcher keeps.
    for (MatchWatcher* w : match.watchers)
      w->AskCareer(speaker, [&sdk = match.sdk, session](const std::string& line) {
        sdk.Whisper(session, line);
      });
  }
}

void OnConsoleMessage(Match& match, const ConsoleMessageEvent& message) {
  const Rgb colour{ClampComponent(message.red), ClampComponent(message.green),
                   ClampComponent(message.blue)};
  match.view.SetNewestLineStyle({message.bold, message.italic, colour});
  PushLogLine(match, message.text);
}

void OnMainKeyPress(Match& match, int character_code) {
  const std::string bot = match.sdk.StringGet(attr::kBotName);
  if (character_code != kEnter) return;
  const std::string text = match.view.Text(Box::Main);
  match.sdk.Say(text);
  PushLogLine(match, "[" + bot + "]:    " + text);
  match.view.SetText(Box::Main, "");
}

void AnswerScoreQuery(Match& match, int32_t session) {
  // Rebuilt on every query, so the reply does not rest on standings left from earlier.
  BuildStandings(match);
  for (const std::string& line :
       match.mode.ScoreReply(match.state.standings, match.view.FragLimitSelected())) {
    match.sdk.Whisper(session, line);
  }
}

}  // namespace tarnel

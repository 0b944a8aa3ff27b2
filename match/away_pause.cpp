#include "match/away_pause.h"

#include "host/world/referee_words.h"

namespace tarnel {

void MarkPausedAway(Match& match) {
  if (match.phase != MatchPhase::Paused) return;
  match.pausedAway = true;
  // Players who come back after a second loss did not hear it the first time.
  match.toldPausedAway.clear();
}

void TellPausedAway(Match& match, int32_t session) {
  if (!match.pausedAway || !PlayerTable::HasRow(session)) return;
  if (!match.toldPausedAway.insert(session).second) return;
  match.sdk.Whisper(session, phrase::kPausedForHost);
}

}  // namespace tarnel

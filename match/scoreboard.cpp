#include "match/scoreboard.h"

namespace tarnel {

void RequestRefresh(Match& match) { match.scoreboardDirty = true; }
void FlushScoreboard(Match& match) {
  if (match.scoreboardDirty) RefreshScoreboard(match);
}
void RefreshScoreboard(Match& match) { match.scoreboardDirty = false; }
void BuildStandings(Match&) {}
void AnnounceStandings(Match&) {}
std::string FormatRatio(double) { return "0"; }

}  // namespace tarnel

// The league for onlookers, as /league.json serves it: the leaderboard, the
// last matches with their standings, and one player's history.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/league/league_store.h"

namespace tarnel::league {

struct LeagueView {
  std::vector<Career> leaderboard;
  std::vector<StoredMatch> matches;
  std::string player;  // empty: no one asked for
  std::optional<Career> career;
  std::vector<HistoryEntry> history;
};

// Kills per death as the board shows it; the kills themselves when never killed.
std::string CareerRatio(int kills, int deaths);
std::string LeagueJson(const LeagueView& view);

}  // namespace tarnel::league

/*
 * Holds the teams with their colours and maps player sessions to positions in that list.
 * TeamsNamed settles names and colours when a roster is constructed; after that Put edits the
 * session map, and the lookups and counts read it. Names are compared without regard to ASCII
 * case.
 */
#include "match/team_roster.h"

#include <algorithm>

namespace tarnel {
namespace {

struct NamedColour {
  const char* name;
  const char* colour;
};
// Light enough for the page's dark ground, strong enough for name tags.
constexpr NamedColour kPalette[] = {
    {"red", "#ff6b6b"},    {"blue", "#5aa9ff"},   {"green", "#5fd97a"}, {"yellow", "#ffd84d"},
    {"orange", "#ffa94d"}, {"purple", "#c58bff"}, {"pink", "#ff8fd0"},  {"cyan", "#4de3e3"},
};

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// Named colours are given out in a first pass, so a team listed early cannot take a later team's
// own colour: for Wolves and Red, Red gets red and Wolves then gets blue. Once the eight colours
// are taken, further teams keep an empty colour.
std::vector<Team> TeamsNamed(const std::vector<std::string>& names) {
  std::vector<Team> teams;
  std::vector<bool> taken(std::size(kPalette), false);
  for (const std::string& name : names) {
    teams.push_back({name, ""});
    for (std::size_t k = 0; k < std::size(kPalette); ++k) {
      if (SameWord(name, kPalette[k].name) && !taken[k]) {
        teams.back().colour = kPalette[k].colour;
        taken[k] = true;
      }
    }
  }
  for (Team& team : teams) {
    if (!team.colour.empty()) continue;
    for (std::size_t k = 0; k < std::size(kPalette); ++k) {
      if (taken[k]) continue;
      team.colour = kPalette[k].colour;
      taken[k] = true;
      break;
    }
  }
  return teams;
}

std::optional<std::size_t> TeamRoster::Find(std::string_view name) const {
  for (std::size_t t = 0; t < teams_.size(); ++t)
    if (SameWord(teams_[t].name, name)) return t;
  return std::nullopt;
}

std::optional<std::size_t> TeamRoster::TeamOf(int32_t session) const {
  const auto it = team_of_.find(session);
  if (it == team_of_.end()) return std::nullopt;
  return it->second;
}

void TeamRoster::Put(int32_t session, std::optional<std::size_t> team) {
  // A position outside the list counts as no team, so the map holds only valid positions.
  if (team && *team < teams_.size()) {
    team_of_[session] = *team;
  } else {
    team_of_.erase(session);
  }
}

std::size_t TeamRoster::Members(std::size_t team) const {
  return static_cast<std::size_t>(std::count_if(
      team_of_.begin(), team_of_.end(), [team](const auto& entry) { return entry.second == team; }));
}

std::size_t TeamRoster::Smallest() const {
  // With no teams the result is still 0, which Put treats as no team.
  std::size_t best = 0;
  for (std::size_t t = 1; t < teams_.size(); ++t)
    if (Members(t) < Members(best)) best = t;
  return best;
}

}  // namespace tarnel

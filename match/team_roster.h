// Who plays for which team, and who is ready: kept beside the player table,
// by session, for the whole run. Both stay empty unless the settings ask
// for team play or a ready check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel {

// Equal but for the case of ASCII letters.
bool SameWord(std::string_view a, std::string_view b);

struct Team {
  std::string name;
  std::string colour;  // "#rrggbb", readable on a dark page and over a Luanti sky
};

// A team's colour: the colour it is named after, else the first of the
// palette that no team before it took.
std::vector<Team> TeamsNamed(const std::vector<std::string>& names);

class TeamRoster {
 public:
  explicit TeamRoster(const std::vector<std::string>& names = {}) : teams_(TeamsNamed(names)) {}

  bool On() const { return !teams_.empty(); }
  const std::vector<Team>& Teams() const { return teams_; }
  // The team of that name, whatever its case.
  std::optional<std::size_t> Find(std::string_view name) const;
  std::optional<std::size_t> TeamOf(int32_t session) const;
  // Nothing takes the player off any team.
  void Put(int32_t session, std::optional<std::size_t> team);
  std::size_t Members(std::size_t team) const;
  // The team with fewest players; on a tie the first listed.
  std::size_t Smallest() const;
  // Every session on a team, ascending.
  const std::map<int32_t, std::size_t>& Members() const { return team_of_; }

 private:
  std::vector<Team> teams_;
  std::map<int32_t, std::size_t> team_of_;
};

// The ready check between Start Game and the opening of the field, and who
// has left the world (they do not hold it up).
struct ReadyCheck {
  bool on = false;       // the readyUp setting
  bool running = false;
  std::set<int32_t> ready;
  std::set<int32_t> away;  // departed and not seen since

  void Begin() { running = true, ready.clear(); }
  void Stop() { running = false, ready.clear(); }
};

}  // namespace tarnel

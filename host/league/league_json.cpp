/*
 * Builds the league's JSON text from a LeagueView that is already filled in; nothing here reads
 * the store. LeagueJson assembles the leaderboard, the matches and the player's part as one tree,
 * keeping the view's order within each list, and turns it into text in a single last step.
 * CareerJson and CareerRatio give careers and standings the same ratio text.
 */
#include "host/league/league_json.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "match/json_text.h"
#include "match/match_record.h"
#include "match/ports/display_text.h"
#include "match/player_table.h"
#include "match/scoreboard.h"

namespace tarnel::league {
namespace {

using nlohmann::json;

// A negative time means none was set: it becomes null, so a reader can tell it from a real date.
json Time(int64_t ms) { return ms < 0 ? json(nullptr) : json(IsoUtc(ms)); }

// Serves both the leaderboard and the asked player's career, so the two have the same fields. The
// ratio is text, while the counts stay numbers.
json CareerJson(const Career& c) {
  return {{"name", DisplayLine(c.name)},          {"matches", c.matches},
          {"wins", c.wins},          {"kills", c.kills},
          {"deaths", c.deaths},      {"kvd", CareerRatio(c.kills, c.deaths)},
          {"bestKills", c.bestKills}, {"bestMatch", c.bestMatch},
          {"lastSeen", Time(c.lastSeenMs)}};
}

}  // namespace

std::string CareerRatio(int kills, int deaths) {
  // Written as the board writes it, while the counts fit the board's.
  if (kills >= 0 && deaths >= 0 && kills <= kCounterMax && deaths <= kCounterMax) {
    std::string out;
    // The range check above is what lets both counts be narrowed to int16_t without changing their
    // value.
    AppendBoardRatio(out, static_cast<int16_t>(kills), static_cast<int16_t>(deaths));
    return out;
  }
  // Must come before the division, which has no finite result for zero deaths.
  if (deaths == 0) return std::to_string(kills);
  char buffer[32];
  // For example, 40000 kills and 3 deaths give 13333.33. Even the longest result, -2147483648.00,
  // fits the buffer.
  std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(kills) / deaths);
  return buffer;
}

std::string LeagueJson(const LeagueView& view) {
  json out = json::object();
  json board = json::array();
  for (const Career& c : view.leaderboard) board.push_back(CareerJson(c));
  out["leaderboard"] = std::move(board);
  json matches = json::array();
  for (const StoredMatch& m : view.matches) {
    // Made anew for each match, since it is moved into that match's entry below.
    json standings = json::array();
    for (const PlayerFigures& p : m.players)
      standings.push_back({{"name", DisplayLine(p.name)}, {"kills", p.kills}, {"deaths", p.deaths},
                           {"kvd", CareerRatio(p.kills, p.deaths)}});
    matches.push_back({{"id", m.id},
                       {"arena", DisplayLine(m.arena)},
                       {"program", m.program},
                       {"world", DisplayLine(m.row.world)},
                       {"state", m.row.state},
                       {"start", Time(m.row.startMs)},
                       {"end", Time(m.row.endMs)},
                       {"ending", m.row.ending},
                       {"winner", DisplayLine(m.row.winner)},
                       {"standings", std::move(standings)}});
  }
  out["matches"] = std::move(matches);
  if (view.player.empty()) {
    // Null here means that no player was asked for. A player who was asked for but has no career
    // still gets an object, with a null career and whatever history the view holds.
    out["player"] = nullptr;
  } else {
    json history = json::array();
    for (const HistoryEntry& h : view.history)
      history.push_back({{"match", h.match}, {"arena", DisplayLine(h.arena)}, {"program", h.program},
                         {"start", Time(h.startMs)}, {"end", Time(h.endMs)}, {"state", h.state},
                         {"kills", h.kills}, {"deaths", h.deaths}, {"won", h.won}});
    out["player"] = {{"name", DisplayLine(view.player)},
                     {"career", view.career ? CareerJson(*view.career) : json(nullptr)},
                     {"history", std::move(history)}};
  }
  // Names are the world's: shown in the scoreboard's display form (controls
  // visible, bidi and invisible characters replaced), and markup's
  // characters are escaped as the scoreboard's are.
  return SortedJsonText(out);
}

}  // namespace tarnel::league

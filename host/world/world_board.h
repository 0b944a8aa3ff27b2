// What a world that draws the match for its players is given: the board's
// content as it changed since the last time. Only a world that asked for it
// (WorldSdk::BoardLink) is sent one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnel {

// One player's line on the board; the name in the display form.
struct BoardEntry {
  int32_t session = 0;
  std::string name;
  int32_t kills = 0;
  int32_t deaths = 0;
  std::string kvd;
  bool inPlay = false;
  bool operator==(const BoardEntry&) const = default;
};

// The match as a whole. A limit or count that does not apply is -1.
struct BoardStatus {
  std::string phase;         // waiting, starting, live, paused, over
  int32_t startsInMs = -1;   // while starting: the start delay left
  int32_t fragLimit = -1;
  int32_t timeLimit = -1;    // minutes
  int32_t fragsLeft = -1;    // to the limit, for the leader
  int32_t minutesLeft = -1;
  std::string join;          // what a player not in play does to come into play
  bool operator==(const BoardStatus&) const = default;
};

struct WorldBoard {
  std::optional<BoardStatus> status;
  std::optional<std::vector<BoardEntry>> top;  // the leaders, by kills, whole
  std::vector<BoardEntry> rows;                // players' own rows that changed
  std::vector<int32_t> removed;                // sessions no longer on the board
  std::vector<std::pair<int32_t, int32_t>> frags;  // shooter, victim
  // The final standings by kills, whole, once a match is over; an empty
  // list takes them off.
  std::optional<std::vector<BoardEntry>> standings;
  bool reset = false;  // the world forgets every row it holds first
  // Team totals, when matches have teams, belong here beside the leaders.

  bool Empty() const {
    return !status && !top && rows.empty() && removed.empty() && frags.empty() && !standings && !reset;
  }
};

}  // namespace tarnel

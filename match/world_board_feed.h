// The board a world draws on its players' screens: the match's phase and
// limit, the leaders and each player's own row, the frags and the final
// standings. It follows the match as a watcher, and only while the world
// asked for a board; each turn's changes are gathered and sent at most once
// per pace tick, so a burst of turns costs the world one update.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "host/world/world_board.h"
#include "match/match.h"
#include "match/match_watcher.h"
#include "match/scoreboard_feed.h"

namespace tarnel {

inline constexpr std::size_t kBoardLeaders = 5;
inline constexpr std::size_t kBoardStandings = 10;
inline constexpr std::size_t kBoardNameChars = 32;
inline constexpr int kBoardPaceMs = 100;
// Frag marks kept for one update; a burst beyond it keeps the newest.
inline constexpr std::size_t kBoardFrags = 32;

class WorldBoardFeed final : public MatchWatcher {
 public:
  // pace: a timer of the host's, driven here at kBoardPaceMs.
  WorldBoardFeed(const Match& match, Timer& pace);

  void OnPhase(MatchPhase phase) override;
  void OnFragOf(int32_t shooter, int32_t victim) override;
  void OnMatchEnded(const MatchResult& result) override;
  bool Watching() const override { return match_.sdk.BoardLink() != 0; }
  void OnTurn(const MatchStatus& status, const std::vector<BoardRow>* rows) override;

  // What a player does to come into play in this edition.
  static const char* JoinText(EditionKind kind);

 private:
  void Resend(const MatchStatus& status);
  BoardStatus StatusFor(const MatchStatus& status) const;
  void AddRows(const std::vector<BoardRow>& rows, const std::vector<std::size_t>* which);
  std::vector<BoardEntry> Leaders(const std::vector<BoardRow>& rows) const;
  void Send();
  void OnPace();

  const Match& match_;  // read only; the board goes out through the world seam
  Timer& pace_;
  uint64_t link_ = 0;  // the world connection last sent to
  int64_t startsInMs_ = -1;
  BoardTracker tracker_;
  std::vector<BoardRow> scratch_;
  std::optional<BoardStatus> status_;
  std::vector<BoardEntry> top_;
  int32_t leaderKills_ = 0;
  std::vector<BoardEntry> standings_;
  bool showingStandings_ = false;

  WorldBoard pending_;
  std::unordered_map<int32_t, std::size_t> pendingRow_;  // session -> index in pending_.rows
};

}  // namespace tarnel

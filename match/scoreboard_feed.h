// The scoreboard page's data: the board, the state in words, the frag feed,
// the standings and the last matches of this run, as JSON. It follows the
// match as a watcher; while viewers are connected each turn that changed
// something yields one message holding only what changed.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/world/clock.h"
#include "match/match.h"
#include "match/match_record.h"
#include "match/match_watcher.h"

namespace tarnel {

inline constexpr std::size_t kFeedLines = 10;
inline constexpr std::size_t kRecentMatches = 10;

// What changed between two lists of rows in session order.
class BoardTracker {
 public:
  // Compares rows with those last seen, then remembers rows. True when
  // anything changed; Changed() and Removed() say what.
  bool Update(const std::vector<BoardRow>& rows);
  void Reset(const std::vector<BoardRow>& rows);
  // The same as Update when the caller knows which rows changed in place
  // (indexes into rows, each row keeping its session): only those are
  // compared. Falls back to Update when a row's session moved.
  bool UpdateAt(const std::vector<BoardRow>& rows, const std::vector<std::size_t>& changed);
  const std::vector<BoardRow>& Rows() const { return rows_; }
  // Indexes into the rows passed to the last Update.
  const std::vector<std::size_t>& Changed() const { return changed_; }
  const std::vector<int32_t>& Removed() const { return removed_; }

 private:
  std::vector<BoardRow> rows_;
  std::vector<std::size_t> changed_;
  std::vector<int32_t> removed_;
};

class ScoreboardFeed final : public MatchWatcher {
 public:
  using Sink = std::function<void(const std::string& message)>;
  // steady times the start delay; wall stamps the matches.
  ScoreboardFeed(const Match& match, const Clock& steady, const Clock& wall);

  void SetViewers(int viewers);
  void SetSink(Sink sink) { sink_ = std::move(sink); }

  // Everything now, as a viewer's first message ({"type":"full",...}).
  // Both read the match between turns and change nothing.
  std::string FullMessage();
  // The same fields without the type, for /state.json.
  std::string StateJson();

  void OnPhase(MatchPhase phase) override;
  void OnFrag(const std::string& shooter, const std::string& victim) override;
  void OnMatchEnded(const MatchResult& result) override;
  bool Watching() const override { return viewers_ > 0; }
  void OnTurn(const MatchStatus& status, const std::vector<BoardRow>* rows) override;

  // "Live", "Starting in 4 seconds", ...
  std::string PhaseText(const MatchStatus& status) const;

 private:
  Json StatusJson(const MatchStatus& status) const;
  Json AllJson();
  // The teams and the ready check, when the settings ask for them.
  void AddTeamPlay(Json& out) const;

  const Match& match_;
  const Clock& steady_;
  MatchTimeline timeline_;
  Sink sink_;
  int viewers_ = 0;
  int64_t starting_since_ = 0;

  BoardTracker tracker_;
  bool tracked_ = false;  // the tracker holds the latest refresh's rows
  MatchStatus status_;
  std::deque<std::string> feed_;         // newest first
  std::deque<MatchRecord> matches_;      // newest first
  std::vector<std::string> new_feed_;    // since the last message, oldest first
  bool new_match_ = false;
  std::vector<BoardRow> rows_scratch_;
};

}  // namespace tarnel

/*
 * Gathers the changes of a match into one pending board and hands it to the world in paced
 * updates. Match events and OnTurn write to that same board; OnTurn compares rows, leaders and
 * status with what was last queued and adds the differences. With the timer idle, a change goes
 * out at the end of the turn that finds it and starts the timer; otherwise it waits for the tick.
 * A changed link number drops what was gathered and queues the whole board.
 */
#include "match/world_board_feed.h"

#include <algorithm>

#include "match/match_state.h"
#include "match/match_watch.h"
#include "match/ports/display_text.h"

namespace tarnel {
namespace {

// The board's order: most kills first, then fewest deaths, then who came first.
bool Ahead(const BoardRow& a, const BoardRow& b) {
  if (a.kills != b.kills) return a.kills > b.kills;
  if (a.deaths != b.deaths) return a.deaths < b.deaths;
  // The session number settles the last tie, so players with equal scores keep their order from
  // turn to turn.
  return a.session < b.session;
}

// A long name is cut at a character boundary so a line on screen stays one line.
std::string ShortName(const std::string& name) { return CutToChars(name, kBoardNameChars); }

BoardEntry EntryOf(const BoardRow& row) {
  return {row.session, ShortName(row.name), row.kills, row.deaths, row.ratio, row.inPlay};
}

}  // namespace

WorldBoardFeed::WorldBoardFeed(const Match& match, Timer& pace) : match_(match), pace_(pace) {
  pace_.SetInterval(kBoardPaceMs);
  pace_.SetHandler([this] { OnPace(); });
}

const char* WorldBoardFeed::JoinText(EditionKind kind) {
  return kind == EditionKind::Zone ? "Walk out of the safe zone to come into play."
                                   : "Walk into a sign-up block to come into play.";
}

void WorldBoardFeed::OnPhase(MatchPhase phase) {
  // The full delay is stored once and not counted down, so it does not make the status differ on
  // each turn.
  startsInMs_ = phase == MatchPhase::Starting ? kStartDelayMs : -1;
  // A new match takes the last one's standings off the screens.
  if (phase != MatchPhase::Over && showingStandings_ && Watching()) {
    showingStandings_ = false;
    standings_.clear();
    pending_.standings = std::vector<BoardEntry>{};
  }
}

void WorldBoardFeed::OnFragOf(int32_t shooter, int32_t victim) {
  if (!Watching()) return;
  if (pending_.frags.size() == kBoardFrags) pending_.frags.erase(pending_.frags.begin());
  pending_.frags.emplace_back(shooter, victim);
}

void WorldBoardFeed::OnMatchEnded(const MatchResult& result) {
  // As in the standings said in chat: those who took part, with a kill or a death.
  std::vector<BoardRow> rows;
  for (const BoardRow& row : result.rows)
    if (row.kills != 0 || row.deaths > 0) rows.push_back(row);
  const std::size_t n = std::min(rows.size(), kBoardStandings);
  std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n), rows.end(), Ahead);
  standings_.clear();
  for (std::size_t i = 0; i < n; ++i) standings_.push_back(EntryOf(rows[i]));
  // Set whether or not a world is watching, so one that connects while the match is over still
  // gets these standings from Resend.
  showingStandings_ = true;
  if (Watching()) pending_.standings = standings_;
}

BoardStatus WorldBoardFeed::StatusFor(const MatchStatus& status) const {
  BoardStatus out;
  out.phase = PhaseName(status.phase);
  if (status.phase == MatchPhase::Starting) out.startsInMs = static_cast<int32_t>(startsInMs_);
  if (status.hasLimit) {
    if (status.fragMode) {
      out.fragLimit = status.limit;
      // At a limit of 20 with the leader on 17 this gives 3; the floor of 0 covers a leader
      // already past the limit.
      if (status.phase != MatchPhase::Waiting && status.phase != MatchPhase::Over)
        out.fragsLeft = std::max(0, status.limit - leaderKills_);
    } else {
      out.timeLimit = status.limit;
    }
  }
  out.minutesLeft = status.minutesLeft;
  out.join = JoinText(match_.mode.Kind());
  return out;
}

// Keeps a short sorted list of pointers instead of sorting all rows. With five held, a row behind
// the last is skipped; one ahead of it makes six for a moment, hence the extra place reserved, and
// the last drops out.
std::vector<BoardEntry> WorldBoardFeed::Leaders(const std::vector<BoardRow>& rows) const {
  std::vector<const BoardRow*> best;
  best.reserve(kBoardLeaders + 1);
  for (const BoardRow& row : rows) {
    if (best.size() == kBoardLeaders && !Ahead(row, *best.back())) continue;
    const auto at = std::upper_bound(best.begin(), best.end(), &row,
                                     [](const BoardRow* a, const BoardRow* b) { return Ahead(*a, *b); });
    best.insert(at, &row);
    if (best.size() > kBoardLeaders) best.pop_back();
  }
  std::vector<BoardEntry> out;
  out.reserve(best.size());
  for (const BoardRow* row : best) out.push_back(EntryOf(*row));
  return out;
}

// The pending board holds one entry per session: a second change before the send overwrites the
// first in place. A null list means all rows; otherwise it gives positions in rows.
void WorldBoardFeed::AddRows(const std::vector<BoardRow>& rows, const std::vector<std::size_t>* which) {
  const auto add = [&](const BoardRow& row) {
    BoardEntry entry = EntryOf(row);
    const auto [at, fresh] = pendingRow_.try_emplace(row.session, pending_.rows.size());
    if (fresh) pending_.rows.push_back(std::move(entry));
    else pending_.rows[at->second] = std::move(entry);
  };
  if (which == nullptr) {
    for (const BoardRow& row : rows) add(row);
  } else {
    for (const std::size_t k : *which) add(rows[k]);
  }
}

void WorldBoardFeed::Resend(const MatchStatus& status) {
  // A world that has just asked (or come back) gets the board whole.
  pending_ = WorldBoard{};
  pendingRow_.clear();
  pending_.reset = true;
  BoardRowsOf(match_, scratch_);
  tracker_.Reset(scratch_);
  AddRows(scratch_, nullptr);
  top_ = Leaders(scratch_);
  // Must be set before StatusFor, which works out the frags left from it.
  leaderKills_ = top_.empty() ? 0 : top_.front().kills;
  pending_.top = top_;
  status_ = StatusFor(status);
  pending_.status = status_;
  // The phase is checked too because the flag stays set when a new match starts while no world is
  // watching.
  if (showingStandings_ && status.phase == MatchPhase::Over) pending_.standings = standings_;
}

void WorldBoardFeed::OnTurn(const MatchStatus& status, const std::vector<BoardRow>* rows) {
  const uint64_t link = match_.sdk.BoardLink();
  if (link != link_) {
    link_ = link;
    Resend(status);
  } else if (rows != nullptr && (match_.boardRowsReshaped ? tracker_.Update(*rows)
                                                          : tracker_.UpdateAt(*rows, match_.boardRowsChanged))) {
    AddRows(*rows, &tracker_.Changed());
    for (const int32_t gone : tracker_.Removed()) {
      pending_.removed.push_back(gone);
      if (const auto it = pendingRow_.find(gone); it != pendingRow_.end()) {
        pending_.rows.erase(pending_.rows.begin() + static_cast<std::ptrdiff_t>(it->second));
        // Erasing moves later entries down, so the indexes are rebuilt: with three rows and the
        // second removed, the third's index goes from 2 to 1.
        pendingRow_.clear();
        for (std::size_t i = 0; i < pending_.rows.size(); ++i) pendingRow_[pending_.rows[i].session] = i;
      }
    }
    std::vector<BoardEntry> top = Leaders(*rows);
    leaderKills_ = top.empty() ? 0 : top.front().kills;
    if (top != top_) {
      top_ = std::move(top);
      pending_.top = top_;
    }
  }
  BoardStatus now = StatusFor(status);
  if (!status_ || !(now == *status_)) {
    status_ = now;
    pending_.status = std::move(now);
  }
  if (!pace_.Enabled() && !pending_.Empty()) {
    Send();
    pace_.SetEnabled(true);
  }
}

void WorldBoardFeed::Send() {
  match_.sdk.ShowBoard(pending_);
  pending_ = WorldBoard{};
  pendingRow_.clear();
}

void WorldBoardFeed::OnPace() {
  // Changes gathered since the last update go now; a quiet tick stops the pace.
  if (pending_.Empty() || !Watching()) {
    // If the world has gone, the pending changes stay unsent until OnTurn sees the changed link
    // and Resend replaces them.
    pace_.SetEnabled(false);
    return;
  }
  Send();
}

}  // namespace tarnel

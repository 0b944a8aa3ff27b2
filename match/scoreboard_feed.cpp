#include "match/scoreboard_feed.h"

#include "match/frag_rule.h"
#include "match/ports/display_text.h"
#include "match/match_watch.h"

namespace tarnel {

bool BoardTracker::Update(const std::vector<BoardRow>& rows) {
  changed_.clear();
  removed_.clear();
  bool reshaped = false;
  std::size_t i = 0, j = 0;
  while (i < rows_.size() || j < rows.size()) {
    if (j == rows.size() || (i < rows_.size() && rows_[i].session < rows[j].session)) {
      removed_.push_back(rows_[i++].session);
      reshaped = true;
    } else if (i == rows_.size() || rows[j].session < rows_[i].session) {
      changed_.push_back(j++);
      reshaped = true;
    } else {
      if (!(rows_[i] == rows[j])) changed_.push_back(j);
      ++i;
      ++j;
    }
  }
  if (reshaped) {
    rows_ = rows;
  } else {
    // Same sessions in the same places: copy only what changed.
    for (const std::size_t k : changed_) rows_[k] = rows[k];
  }
  return !changed_.empty() || !removed_.empty();
}

bool BoardTracker::UpdateAt(const std::vector<BoardRow>& rows, const std::vector<std::size_t>& changed) {
  if (rows.size() != rows_.size()) return Update(rows);
  for (const std::size_t k : changed)
    if (k >= rows.size() || rows[k].session != rows_[k].session) return Update(rows);
  changed_.clear();
  removed_.clear();
  for (const std::size_t k : changed) {
    if (rows_[k] == rows[k]) continue;
    rows_[k] = rows[k];
    changed_.push_back(k);
  }
  return !changed_.empty();
}

void BoardTracker::Reset(const std::vector<BoardRow>& rows) {
  rows_ = rows;
  changed_.clear();
  removed_.clear();
}

namespace {

std::string Count(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 || n == -1 ? one : many);
}

std::string LimitText(const MatchStatus& status) {
  if (!status.hasLimit) return status.phase == MatchPhase::Waiting ? "" : "No frag limit";
  if (status.fragMode) return "Frag limit: " + Count(status.limit, "frag", "frags");
  return "Time limit: " + Count(status.limit, "minute", "minutes");
}

// The board's row: the shared row with its session and whether it plays.
Json BoardRowJson(const BoardRow& row) {
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(6);
  out["session"] = row.session;
  AddPlayerFields(out, row);
  out["inPlay"] = row.inPlay;
  return out;
}

}  // namespace

ScoreboardFeed::ScoreboardFeed(const Match& match, const Clock& steady, const Clock& wall)
    : match_(match), steady_(steady), timeline_(wall) {}

void ScoreboardFeed::SetViewers(int viewers) {
  // Unwatched, the board was not followed: start from what it shows now.
  if (viewers_ == 0 && viewers > 0) {
    BoardRowsOf(match_, rows_scratch_);
    tracker_.Reset(rows_scratch_);
    status_ = StatusOf(match_);
    new_feed_.clear();
    new_match_ = false;
  }
  viewers_ = viewers;
}

void ScoreboardFeed::OnPhase(MatchPhase phase) {
  timeline_.OnPhase(phase);
  if (phase == MatchPhase::Starting) starting_since_ = steady_.NowMs();
}

void ScoreboardFeed::OnFrag(const std::string& shooter, const std::string& victim) {
  std::string line = FraggedLine(shooter, victim);
  if (Watching()) new_feed_.push_back(line);
  feed_.push_front(std::move(line));
  if (feed_.size() > kFeedLines) feed_.pop_back();
}

void ScoreboardFeed::OnMatchEnded(const MatchResult& result) {
  matches_.push_front(timeline_.Close(match_, result));
  if (matches_.size() > kRecentMatches) matches_.pop_back();
  if (Watching()) new_match_ = true;
}

std::string ScoreboardFeed::PhaseText(const MatchStatus& status) const {
  switch (status.phase) {
    case MatchPhase::Waiting: return "Waiting";
    case MatchPhase::Starting: {
      const int64_t left = kStartDelayMs - (steady_.NowMs() - starting_since_);
      const int seconds = left <= 1000 ? 1 : static_cast<int>((left + 999) / 1000);
      return "Starting in " + Count(seconds, "second", "seconds");
    }
    case MatchPhase::Live: return "Live";
    case MatchPhase::Paused: return "Paused";
    case MatchPhase::Over: return "Over";
  }
  return "Waiting";
}

Json ScoreboardFeed::StatusJson(const MatchStatus& status) const {
  Json starts_in = nullptr;
  if (status.phase == MatchPhase::Starting) {
    const int64_t left = kStartDelayMs - (steady_.NowMs() - starting_since_);
    starts_in = left < 0 ? 0 : left;
  }
  const bool counting = status.minutesLeft >= 0;
  return {{"phase", PhaseName(status.phase)},
          {"text", PhaseText(status)},
          {"startsInMs", std::move(starts_in)},
          {"limit", LimitJson(status)},
          {"limitText", LimitText(status)},
          {"minutesLeft", counting ? Json(status.minutesLeft) : Json(nullptr)},
          {"timeLeftText", counting ? Count(status.minutesLeft, "minute", "minutes") + " left"
                                    : std::string()}};
}

Json ScoreboardFeed::AllJson() {
  BoardRowsOf(match_, rows_scratch_);
  const MatchStatus status = StatusOf(match_);
  Json players = Json::array();
  for (const BoardRow& row : rows_scratch_) players.push_back(BoardRowJson(row));
  Json matches = Json::array();
  for (const MatchRecord& record : matches_) matches.push_back(MatchJson(record));
  const bool standings = status.phase == MatchPhase::Over && !matches_.empty();
  return {{"program", match_.mode.ProgramName()},
          {"world", DisplayLine(match_.world)},
          {"status", StatusJson(status)},
          {"players", std::move(players)},
          {"feed", feed_},
          {"standings", standings ? MatchJson(matches_.front()) : Json(nullptr)},
          {"matches", std::move(matches)}};
}

std::string ScoreboardFeed::FullMessage() {
  Json message = {{"type", "full"}};
  message.update(AllJson());
  return JsonText(message);
}

std::string ScoreboardFeed::StateJson() { return JsonText(AllJson()); }

void ScoreboardFeed::OnTurn(const MatchStatus& status, const std::vector<BoardRow>* rows) {
  const bool status_changed = !(status == status_);
  const bool rows_changed = rows != nullptr && tracker_.Update(*rows);
  if (!status_changed && !rows_changed && new_feed_.empty() && !new_match_) return;
  status_ = status;

  Json message = {{"type", "change"}};
  if (status_changed || new_match_) message["status"] = StatusJson(status);
  if (rows_changed) {
    Json changed = Json::array();
    for (const std::size_t k : tracker_.Changed()) changed.push_back(BoardRowJson((*rows)[k]));
    message["rows"] = std::move(changed);
    message["removed"] = tracker_.Removed();
  }
  if (!new_feed_.empty()) {
    message["feed"] = new_feed_;
    new_feed_.clear();
  }
  if (new_match_) {
    message["ended"] = MatchJson(matches_.front());
    new_match_ = false;
  }
  if (sink_) sink_(JsonText(message));
}

}  // namespace tarnel

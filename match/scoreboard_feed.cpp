#include "match/scoreboard_feed.h"

#include "match/ports/display_text.h"
#include "match/json_text.h"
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

void BoardTracker::Reset(const std::vector<BoardRow>& rows) {
  rows_ = rows;
  changed_.clear();
  removed_.clear();
}

namespace {

const char* PhaseName(MatchPhase phase) {
  switch (phase) {
    case MatchPhase::Waiting: return "waiting";
    case MatchPhase::Starting: return "starting";
    case MatchPhase::Live: return "live";
    case MatchPhase::Paused: return "paused";
    case MatchPhase::Over: return "over";
  }
  return "waiting";
}

std::string Count(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 || n == -1 ? one : many);
}

std::string LimitText(const MatchStatus& status) {
  if (!status.hasLimit) return status.phase == MatchPhase::Waiting ? "" : "No frag limit";
  if (status.fragMode) return "Frag limit: " + Count(status.limit, "frag", "frags");
  return "Time limit: " + Count(status.limit, "minute", "minutes");
}

void AppendRow(std::string& out, const BoardRow& row) {
  out.append("{\"session\":");
  AppendJsonInt(out, row.session);
  out.append(",\"name\":");
  AppendJsonString(out, row.name);
  out.append(",\"kills\":");
  AppendJsonInt(out, row.kills);
  out.append(",\"deaths\":");
  AppendJsonInt(out, row.deaths);
  out.append(",\"kvd\":");
  AppendJsonString(out, row.ratio);
  out.append(row.inPlay ? ",\"inPlay\":true}" : ",\"inPlay\":false}");
}

void AppendMatch(std::string& out, const MatchRecord& record) {
  out.push_back('{');
  AppendMatchFields(out, record);
  out.push_back('}');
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
  std::string line = shooter + " fragged " + victim + ".";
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

void ScoreboardFeed::AppendStatus(std::string& out, const MatchStatus& status) const {
  out.append("{\"phase\":");
  AppendJsonString(out, PhaseName(status.phase));
  out.append(",\"text\":");
  AppendJsonString(out, PhaseText(status));
  out.append(",\"startsInMs\":");
  if (status.phase == MatchPhase::Starting) {
    const int64_t left = kStartDelayMs - (steady_.NowMs() - starting_since_);
    AppendJsonInt(out, left < 0 ? 0 : left);
  } else {
    out.append("null");
  }
  out.append(",\"limit\":");
  AppendLimitJson(out, status);
  out.append(",\"limitText\":");
  AppendJsonString(out, LimitText(status));
  out.append(",\"minutesLeft\":");
  if (status.minutesLeft >= 0) AppendJsonInt(out, status.minutesLeft);
  else out.append("null");
  out.append(",\"timeLeftText\":");
  AppendJsonString(out, status.minutesLeft >= 0
                            ? Count(status.minutesLeft, "minute", "minutes") + " left"
                            : std::string());
  out.push_back('}');
}

void ScoreboardFeed::AppendAll(std::string& out) {
  BoardRowsOf(match_, rows_scratch_);
  const MatchStatus status = StatusOf(match_);

  out.append("\"program\":");
  AppendJsonString(out, match_.mode.ProgramName());
  out.append(",\"world\":");
  AppendJsonString(out, DisplayLine(match_.world));
  out.append(",\"status\":");
  AppendStatus(out, status);
  out.append(",\"players\":[");
  for (std::size_t i = 0; i < rows_scratch_.size(); ++i) {
    if (i) out.push_back(',');
    AppendRow(out, rows_scratch_[i]);
  }
  out.append("],\"feed\":[");
  for (std::size_t i = 0; i < feed_.size(); ++i) {
    if (i) out.push_back(',');
    AppendJsonString(out, feed_[i]);
  }
  out.append("],\"standings\":");
  if (status.phase == MatchPhase::Over && !matches_.empty()) AppendMatch(out, matches_.front());
  else out.append("null");
  out.append(",\"matches\":[");
  for (std::size_t i = 0; i < matches_.size(); ++i) {
    if (i) out.push_back(',');
    AppendMatch(out, matches_[i]);
  }
  out.push_back(']');
}

std::string ScoreboardFeed::FullMessage() {
  std::string out = "{\"type\":\"full\",";
  AppendAll(out);
  out.push_back('}');
  return out;
}

std::string ScoreboardFeed::StateJson() {
  std::string out = "{";
  AppendAll(out);
  out.push_back('}');
  return out;
}

void ScoreboardFeed::OnTurn(const MatchStatus& status, const std::vector<BoardRow>* rows) {
  const bool status_changed = !(status == status_);
  const bool rows_changed = rows != nullptr && tracker_.Update(*rows);
  if (!status_changed && !rows_changed && new_feed_.empty() && !new_match_) return;
  status_ = status;

  std::string& out = scratch_;
  out.assign("{\"type\":\"change\"");
  if (status_changed || new_match_) {
    out.append(",\"status\":");
    AppendStatus(out, status);
  }
  if (rows_changed) {
    out.append(",\"rows\":[");
    bool first = true;
    for (const std::size_t k : tracker_.Changed()) {
      if (!first) out.push_back(',');
      first = false;
      AppendRow(out, (*rows)[k]);
    }
    out.append("],\"removed\":[");
    first = true;
    for (const int32_t s : tracker_.Removed()) {
      if (!first) out.push_back(',');
      first = false;
      AppendJsonInt(out, s);
    }
    out.push_back(']');
  }
  if (!new_feed_.empty()) {
    out.append(",\"feed\":[");
    for (std::size_t i = 0; i < new_feed_.size(); ++i) {
      if (i) out.push_back(',');
      AppendJsonString(out, new_feed_[i]);
    }
    out.push_back(']');
    new_feed_.clear();
  }
  if (new_match_) {
    out.append(",\"ended\":");
    AppendMatch(out, matches_.front());
    new_match_ = false;
  }
  out.push_back('}');
  if (sink_) sink_(out);
}

}  // namespace tarnel

/*
 * Keeps what viewers of the page need and writes it as JSON in two ways: a full snapshot taken
 * from the match on request, and one change message per turn. Frags and match ends are only stored
 * when they happen; OnTurn later puts them with the changed status and rows and hands the text to
 * the sink. BoardTracker remembers the rows as last compared, so a change is measured against what
 * viewers already have. That baseline must be taken afresh when the first viewer arrives, before
 * the next OnTurn.
 */
#include "match/scoreboard_feed.h"

#include <charconv>
#include <string_view>
#include <type_traits>

#include "match/frag_rule.h"
#include "match/ports/display_text.h"
#include "match/match_watch.h"
#include "match/team_play.h"

namespace tarnel {

// Walks both lists in step, so both must be in ascending session order. With sessions 3, 5, 8 held
// and 3, 6, 8 given, 5 goes to removed_, index 1 (session 6) goes to changed_, and 3 and 8 are
// compared field by field.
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
  // An added or removed row shifts the places after it, so the held list can no longer be patched
  // by index.
  if (reshaped) {
    rows_ = rows;
  } else {
    // Same sessions in the same places: copy only what changed.
    for (const std::size_t k : changed_) rows_[k] = rows[k];
  }
  return !changed_.empty() || !removed_.empty();
}

// A difference in a row that changed does not name goes unnoticed, so the caller's list must cover
// every row altered since the last comparison.
bool BoardTracker::UpdateAt(const std::vector<BoardRow>& rows, const std::vector<std::size_t>& changed) {
  if (rows.size() != rows_.size()) return Update(rows);
  for (const std::size_t k : changed)
    if (k >= rows.size() || rows[k].session != rows_[k].session) return Update(rows);
  changed_.clear();
  removed_.clear();
  for (const std::size_t k : changed) {
    // A row can be written anew and still equal the held one, for instance after Reset took it
    // from the current board; it is then not reported.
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

// Before a first match there may be no limit to speak of, so Waiting yields an empty text instead
// of "No frag limit".
std::string LimitText(const MatchStatus& status) {
  if (!status.hasLimit) return status.phase == MatchPhase::Waiting ? "" : "No frag limit";
  if (status.fragMode) return "Frag limit: " + Count(status.limit, "frag", "frags");
  return "Time limit: " + Count(status.limit, "minute", "minutes");
}

// The board's row: the shared row with its session and whether it plays.
template <typename Field>
void ForBoardRowFields(const BoardRow& row, Field&& field) {
  field("session", row.session);
  ForPlayerFields(row, field);
  field("inPlay", row.inPlay);
  // Left out when unset, which a reader can tell apart from false, a player who is not ready.
  if (row.ready) field("ready", *row.ready);
}

Json BoardRowJson(const BoardRow& row) {
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(6);
  ForBoardRowFields(row, [&out](const char* key, const auto& value) { out[key] = value; });
  return out;
}

// The turn's change is written straight as text, the same text JsonText
// gives, for it goes out every turn: a string that needs no escape as it is,
// any other (and anything else but a number or a truth) through JsonText.
void AppendString(std::string& out, std::string_view text) {
  // The whole text is scanned before anything is appended, so the switch to JsonText never leaves
  // half a string in out.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' ||
        c == '\'') {
      out += JsonText(Json(std::string(text)));
      return;
    }
  }
  out.push_back('"');
  out.append(text);
  out.push_back('"');
}

template <typename Value>
void AppendValue(std::string& out, const Value& value) {
  // bool is an integral type too; tested later, it would be written as 1 or 0.
  if constexpr (std::is_same_v<Value, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<Value>) {
    // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
    // room.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(value)).ptr);
  } else if constexpr (std::is_convertible_v<const Value&, std::string_view>) {
    AppendString(out, value);
  } else {
    out += JsonText(value);
  }
}

template <typename List>
void AppendArray(std::string& out, const List& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendValue(out, list[i]);
  }
  out.push_back(']');
}

// One object's members written in order into out.
class ObjectText {
 public:
  // The opening brace is written here and the closing one only by Close(), which the owner must
  // call. Keys go out unescaped, so they must be plain names, and each Key() must be followed by
  // exactly one value.
  explicit ObjectText(std::string& out) : out_(out) { out_.push_back('{'); }
  // Starts the member key; its value is written next.
  std::string& Key(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_.append(key);
    out_.append("\":");
    return out_;
  }
  template <typename Value>
  void operator()(std::string_view key, const Value& value) {
    AppendValue(Key(key), value);
  }
  void Close() { out_.push_back('}'); }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

// The match and the steady clock are held by reference and must outlive the feed.
ScoreboardFeed::ScoreboardFeed(const Match& match, const Clock& steady, const Clock& wall)
    : match_(match), steady_(steady), timeline_(wall) {}

void ScoreboardFeed::SetViewers(int viewers) {
  // Unwatched, the board was not followed: start from what it shows now.
  if (viewers_ == 0 && viewers > 0) {
    // Only the step from no viewers to some takes a new baseline. A further viewer leaves it
    // alone, since the others still wait for the changes pending against it.
    BoardRowsOf(match_, rows_scratch_);
    tracker_.Reset(rows_scratch_);
    // Makes the next refresh go through the full Update, because its list of changed rows is
    // relative to the refresh before it and not to this baseline.
    tracked_ = false;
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
  // Copied here before the move below, which would otherwise leave an empty line to queue. This
  // list is filled only while someone watches; feed_ is kept regardless, for later snapshots.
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
  if (status.readyCheck) return "Ready check";
  switch (status.phase) {
    case MatchPhase::Waiting: return "Waiting";
    case MatchPhase::Starting: {
      const int64_t left = kStartDelayMs - (steady_.NowMs() - starting_since_);
      // Rounds up to whole seconds: 3200 ms left gives (3200 + 999) / 1000 = 4. The last second,
      // and a start that is overdue, read as 1, never 0.
      const int seconds = left <= 1000 ? 1 : static_cast<int>((left + 999) / 1000);
      return "Starting in " + Count(seconds, "second", "seconds");
    }
    case MatchPhase::Live: return "Live";
    case MatchPhase::Paused: return "Paused";
    case MatchPhase::Over: return "Over";
  }
  // Reached only by a value outside the cases above.
  return "Waiting";
}

Json ScoreboardFeed::StatusJson(const MatchStatus& status) const {
  Json starts_in = nullptr;
  if (status.phase == MatchPhase::Starting) {
    const int64_t left = kStartDelayMs - (steady_.NowMs() - starting_since_);
    // Unlike the text, the number runs down to 0 and stops there; outside Starting it is null.
    starts_in = left < 0 ? 0 : left;
  }
  // A negative minutesLeft stands for no countdown.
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

// Reads the rows from the match, not from the tracker, so it also works with no viewers. It
// overwrites rows_scratch_ but leaves the baseline and the pending changes for OnTurn.
Json ScoreboardFeed::AllJson() {
  BoardRowsOf(match_, rows_scratch_);
  const MatchStatus status = StatusOf(match_);
  Json players = Json::array();
  for (const BoardRow& row : rows_scratch_) players.push_back(BoardRowJson(row));
  Json matches = Json::array();
  for (const MatchRecord& record : matches_) matches.push_back(MatchJson(record));
  // A match can be Over without a record here, as matches_ holds only the ends this feed was told
  // of.
  const bool standings = status.phase == MatchPhase::Over && !matches_.empty();
  Json all = {{"program", match_.mode.ProgramName()},
              {"world", DisplayLine(match_.world)},
              {"status", StatusJson(status)},
              {"players", std::move(players)},
              {"feed", feed_},
              {"standings", standings ? MatchJson(matches_.front()) : Json(nullptr)},
              {"matches", std::move(matches)}};
  AddTeamPlay(all);
  return all;
}

void ScoreboardFeed::AddTeamPlay(Json& out) const {
  // Only with the settings on, so a page without them reads what it always did.
  if (match_.teams.On()) out["teams"] = TeamsJson(TeamLines(match_));
  if (match_.readyCheck.on) out["readyCheck"] = match_.readyCheck.running;
}

std::string ScoreboardFeed::FullMessage() {
  Json message = {{"type", "full"}};
  message.update(AllJson());
  return JsonText(message);
}

std::string ScoreboardFeed::StateJson() { return JsonText(AllJson()); }

void ScoreboardFeed::OnTurn(const MatchStatus& status, const std::vector<BoardRow>* rows) {
  const bool status_changed = !(status == status_);
  // The refresh says which rows it wrote anew; once the tracker follows its
  // refreshes only those are compared.
  bool rows_changed = false;
  if (rows != nullptr) {
    // The short comparison needs a tracker that already followed the previous refresh and a board
    // whose rows kept their places.
    rows_changed = tracked_ && !match_.boardRowsReshaped ? tracker_.UpdateAt(*rows, match_.boardRowsChanged)
                                                         : tracker_.Update(*rows);
    tracked_ = true;
  }
  if (!status_changed && !rows_changed && new_feed_.empty() && !new_match_) return;
  status_ = status;

  std::string text;
  text.reserve(256 + (rows_changed ? tracker_.Changed().size() * 96 : 0));
  ObjectText message(text);
  message("type", "change");
  // A finished match sends the status along even when it compares equal.
  if (status_changed || new_match_) message("status", StatusJson(status));
  if (rows_changed) {
    std::string& out = message.Key("rows");
    out.push_back('[');
    for (const std::size_t k : tracker_.Changed()) {
      // A finished row ends in a closing brace, so a bracket at the end means that no row has been
      // written yet.
      if (out.back() != '[') out.push_back(',');
      ObjectText row(out);
      // rows is not null here, because rows_changed can only be set when it was given.
      ForBoardRowFields((*rows)[k], row);
      row.Close();
    }
    out.push_back(']');
    AppendArray(message.Key("removed"), tracker_.Removed());
    Json team_play = Json::object();
    AddTeamPlay(team_play);
    for (auto it = team_play.begin(); it != team_play.end(); ++it) message(it.key(), it.value());
  }
  if (!new_feed_.empty()) {
    AppendArray(message.Key("feed"), new_feed_);
    new_feed_.clear();
  }
  if (new_match_) {
    // new_match_ is set only after a record was pushed, so front() exists.
    message("ended", MatchJson(matches_.front()));
    new_match_ = false;
  }
  message.Close();
  // Pending lines are cleared above whether or not a sink is set.
  if (sink_) sink_(text);
}

}  // namespace tarnel

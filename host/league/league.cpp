/*
 * Journals one match for the league: events are noted as lines during a turn, and at its end the
 * match and its players are compared with what was last written, so that the differences go to the
 * worker as one part. The watchers for phases, frags and the match's end change just the fields
 * here, so OnTurnEnd must follow them for anything to be stored. The match being written is held
 * as zero for none, a negative key for a new one, or the database's id. A match an earlier run
 * left unfinished is read at the start as an offer, to be restored or declined. Questions for
 * careers, JSON and CSV pass through the same worker as functions that read the store and return
 * the answer to be run.
 */
#include "host/league/league.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "host/league/league_csv.h"
#include "host/league/league_json.h"
#include "match/match_phase.h"
#include "match/match_record.h"
#include "match/ports/display_text.h"
#include "match/scoreboard.h"

namespace tarnel::league {
namespace {

// Lines held before the writer takes them: bounded, as the writer's are.
constexpr std::size_t kLinesHeld = 100000;
// Matches in one /league.csv: a season's worth, in a bounded answer.
constexpr int kCsvMatches = 1000;

// The boxes Start Game reads, under their controls' names.
constexpr std::pair<Box, const char*> kStartBoxes[] = {
    {Box::Frag, "txtFrag"}, {Box::Time, "txtTime"}, {Box::Zgz, "txtZgz"},
    {Box::Ygz, "txtYgz"},   {Box::Xgz, "txtXgz"},   {Box::Yawgz, "txtYawgz"},
    {Box::NWx, "txtNWx"},   {Box::NWz, "txtNWz"},   {Box::SEx, "txtSEx"},
    {Box::SEz, "txtSEz"},   {Box::SignUp, "txtSignUp"},
};

std::string BoxesOf(const ConsoleView& view) {
  nlohmann::json boxes = nlohmann::json::object();
  for (const auto& [box, name] : kStartBoxes) boxes[name] = view.Text(box);
  // The replace handler matters: a box holding bytes that are not valid UTF-8 would otherwise make
  // dump throw.
  return boxes.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The reverse of BoxesOf. Parsing is told not to throw, so broken text gives an empty list, and a
// box that is missing or not a string is left out instead of being set to empty.
std::vector<std::pair<Box, std::string>> BoxesIn(const std::string& text) {
  std::vector<std::pair<Box, std::string>> out;
  const nlohmann::json boxes = nlohmann::json::parse(text, nullptr, false);
  if (!boxes.is_object()) return out;
  for (const auto& [box, name] : kStartBoxes) {
    const auto found = boxes.find(name);
    if (found != boxes.end() && found->is_string()) out.emplace_back(box, found->get<std::string>());
  }
  return out;
}

// The restore takes 16-bit values while the stored figures are wider; a plain cast of 40000 would
// turn negative, where this gives 32767.
int16_t Clamp16(int value) {
  return static_cast<int16_t>(std::clamp(value, -32768, 32767));
}

std::string Plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// written_ starts as the row of the match as it stands, so the first turn's comparison has
// something real to differ from.
League::League(const Match& match, std::string arena, const Clock& wall, Tell tell)
    : match_(match), arena_(std::move(arena)), wall_(wall), tell_(std::move(tell)), stretch_(wall) {
  FillRow(written_);
}

// The league is built on the heap before the worker starts because the callbacks hold its bare
// pointer; moving the unique_ptr out at the end leaves that address unchanged.
Outcome<std::unique_ptr<League>> League::Open(const Match& match, const Target& target,
                                              std::string arena, const Clock& wall, Tell tell) {
  std::unique_ptr<League> league(new League(match, std::move(arena), wall, std::move(tell)));
  League* l = league.get();
  Outcome<std::unique_ptr<JournalWorker>> worker = JournalWorker::Start(
      target, l->arena_, match.mode.ProgramName(), [l](Store& store) { l->ReadOffer(store); },
      [l](const std::string& line) { l->tell_(line); },
      [l](const std::vector<std::pair<int64_t, int64_t>>& ids, const std::vector<std::string>& exports) {
        // Ties the negative key a new match was handed over with to its database id, which
        // currentMatch looks up.
        for (const auto& [key, id] : ids) l->ids_[key] = id;
        if (l->export_)
          for (const std::string& line : exports) l->export_(line);
      });
  // On refusal worker_ is still null, which the destructor checks for as the half-made league
  // goes.
  if (!worker) return Refuse{worker.why()};
  l->worker_ = std::move(*worker);
  return league;
}

// On the writer's thread, while the console waits at the start.
void League::ReadOffer(Store& store) {
  const std::string program = match_.mode.ProgramName();
  std::vector<StoredMatch> running = store.Running(arena_, program);
  // The newest that began is offered; older ones, and any that never began,
  // were left behind by earlier runs.
  std::optional<int64_t> offered;
  // Walks from the back, so it relies on Running listing the oldest first. A startMs of -1 means
  // the match never began: with matches 4, 5 and 6 where 6 has -1, match 5 is offered and 4 and 6
  // are marked interrupted.
  for (auto it = running.rbegin(); it != running.rend(); ++it)
    if (it->row.startMs >= 0) {
      offered = it->id;
      break;
    }
  // The offered match keeps its running state, so if this run ends before the offer is answered
  // the next one can find it again.
  for (const StoredMatch& m : running)
    if (!offered || m.id != *offered) store.SetState(m.id, "interrupted");
  if (!offered) return;
  offer_ = store.Load(*offered);
  // Its frag lines too, for the page's list should it be restored.
  if (offer_) offer_frags_ = store.Events(*offered, "frag");
  if (!offer_) return;
  int frags = 0;
  for (const PlayerFigures& p : offer_->players) frags += p.kills;
  offer_text_ = "The league holds a match of " + program + " that did not end: begun " +
                ShownTime(offer_->row.startMs) + ", " + offer_->row.phase + ", " +
                Plural(static_cast<int>(offer_->players.size()), "player", "players") + ", " +
                Plural(frags, "frag", "frags") + ".";
}

// What waits is committed, and its records lines and answers delivered,
// before the writer goes.
League::~League() {
  // The callbacks given to the worker use this object's members, so the flush has to happen while
  // they all still exist.
  if (worker_) worker_->Flush();
}

void League::Note(std::string kind, std::string text) {
  // At the limit the oldest line is dropped. Sequence numbers are given out later, in OnTurnEnd,
  // so a dropped line leaves no gap in them.
  if (lines_.size() >= kLinesHeld) lines_.pop_front();
  lines_.push_back({std::move(kind), std::move(text), wall_.NowMs()});
}

void League::FillRow(MatchRow& r) const {
  const MatchState& st = match_.state;
  r.world = match_.world;
  r.state = ended_ ? "ended" : "running";
  r.phase = PhaseName(match_.phase);
  r.startMs = start_ms_;
  r.clockTicks = st.clockTicks;
  r.fragMode = match_.view.FragLimitSelected();
  r.fragLimit = st.fragLimit;
  r.timeLimit = st.timeLimit;
  r.respawnX = st.respawnX;
  r.respawnY = st.respawnY;
  r.respawnZ = st.respawnZ;
  r.respawnYaw = st.respawnYaw;
  r.zoneNwX = st.zoneNwX;
  r.zoneNwZ = st.zoneNwZ;
  r.zoneSeX = st.zoneSeX;
  r.zoneSeZ = st.zoneSeZ;
  r.signUp = st.signUpCode;
  r.boxes = boxes_;
  if (ended_) {
    r.endMs = ended_->endMs;
    r.ending = ended_->ending;
    r.announcement = ended_->announcement;
    r.winner = ended_->winner;
    r.winningTeam = ended_->winningTeam;
    r.record = ended_->record;
  } else {
    // The same row object is filled turn after turn, so the end's fields are reset here; leftovers
    // from an earlier end would be stored with a running match and upset the comparison with
    // written_.
    r.endMs = -1;
    r.ending.clear();
    r.announcement.clear();
    r.winner.clear();
    r.winningTeam.clear();
    r.record.clear();
  }
}

void League::OnPhase(MatchPhase phase) {
  // Comes first so that a reopened match has its old start time back before the checks below,
  // which then leave it alone, and so that its "reopened" line precedes the phase line.
  if (phase != MatchPhase::Waiting && phase != MatchPhase::Over) Reopen();
  stretch_.OnPhase(phase);
  Note("phase", PhaseName(phase));
  if (phase == MatchPhase::Waiting) {
    Note("new game", "");
    // After New Game the earlier end is final: with this cleared, a later Starting phase cannot
    // reopen that match.
    last_ended_.reset();
    played_.clear();
    // New Game in the middle of a match: that one stays as it stood.
    if (current_ != 0 && start_ms_ >= 0 && !ended_) {
      abandoned_ = current_;
      current_ = 0;
    }
    // -1 stands for not begun, here and in the stored row. A match opened but never begun keeps
    // its key through New Game, so the same row serves the next start.
    start_ms_ = -1;
    boxes_ = "{}";
  }
  if (phase == MatchPhase::Starting) {
    // A start already known is kept, as after a reopening; the boxes and limits are taken afresh
    // each time.
    if (start_ms_ < 0) start_ms_ = wall_.NowMs();
    boxes_ = BoxesOf(match_.view);
    const MatchState& st = match_.state;
    Note("start", match_.view.FragLimitSelected()
                      ? "frag limit " + std::to_string(st.fragLimit)
                      : "time limit " + std::to_string(st.timeLimit));
  }
  // Covers a match that goes live without a Starting phase, which would otherwise have no start
  // time.
  if (phase == MatchPhase::Live && start_ms_ < 0) start_ms_ = wall_.NowMs();
}

void League::OnFrag(const std::string& shooter, const std::string& victim) {
  // RecentFrags splits stored lines at this separator and skips its three characters, so the two
  // must change together.
  Note("frag", shooter + " > " + victim);
}

// Nothing is handed over here: the end waits in ended_ until OnTurnEnd, which is what lets Reopen
// cancel it within the same turn.
void League::OnMatchEnded(const MatchResult& result) {
  MatchRow end;
  end.endMs = wall_.NowMs();
  end.ending = EndingName(result.ending);
  end.announcement = result.announcement;
  // The winner stands alone at the top.
  int best = 0, at_best = 0;
  // Tracks the best count and how many share it. Kills of 5, 7 and 7 give a best of 7 held by two,
  // so no winner is named; if nobody has a kill the best stays 0 and there is none either.
  const PlayerTable& table = match_.table;
  for (int32_t s : table.Touched()) {
    if (table.Name(s).empty()) continue;
    if (table.Kills(s) > best) {
      best = table.Kills(s);
      at_best = 1;
      end.winner = table.Name(s);
    } else if (table.Kills(s) == best) {
      ++at_best;
    }
  }
  if (best == 0 || at_best != 1) end.winner.clear();
  // A team match is won by a team, and so by every one of its players.
  if (!result.teams.empty()) {
    end.winner.clear();
    end.winningTeam = result.winningTeam;
  }
  // The stretch is closed at every end, though its record is used just for a reopened match;
  // otherwise the record covers the time from start_ms_ to the end.
  const MatchRecord stretch = stretch_.Close(match_, result);
  end.record = RecordLine(reopened_ ? stretch : RecordOf(match_, result, start_ms_, end.endMs));
  Note("end", end.ending);
  ended_ = std::move(end);
}

// The match goes on after its end: the same league match, running again
// with the counters it had, its end undone.
void League::Reopen() {
  if (ended_) {  // the end was never committed: it simply did not happen
    ended_.reset();
    return;
  }
  // With no committed end to go back to, or with another match already being written, there is
  // nothing to reopen.
  if (!last_ended_ || current_ != 0) return;
  current_ = last_ended_->id;
  // Numbering goes on from the match's last line; starting again at 0 would reuse the keys of
  // lines it already has.
  seq_ = last_ended_->seq;
  start_ms_ = last_ended_->startMs;
  boxes_ = last_ended_->row.boxes;
  // This row still says "ended", so the next comparison differs and the running state is written
  // over it.
  written_ = last_ended_->row;
  last_ended_.reset();
  reopened_ = true;
  Note("reopened", "");
}

// Carries the stored played mark over when a restored player's name is seen. The entry is erased,
// so each name is taken up once.
void League::SeeRestored(const std::string& name) {
  const auto found = restored_.find(name);
  if (found == restored_.end()) return;
  if (found->second) played_.insert(name);
  restored_.erase(found);
}

// Counters alone miss someone who was in play without a kill or a death, so names seen in play are
// remembered in played_ as well.
bool League::Played(int32_t s) const {
  const PlayerTable& table = match_.table;
  return table.Kills(s) > 0 || table.Deaths(s) > 0 || played_.count(table.Name(s)) > 0;
}

std::string League::TeamOf(int32_t session) const {
  const std::optional<std::size_t> team = match_.teams.TeamOf(session);
  return team ? DisplayLine(match_.teams.Teams()[*team].name) : std::string();
}

// Finds what changed since the last hand-over, numbers the waiting lines, brings the remembered
// state up to date and hands the turn to the worker. A quiet turn returns early and uses no turn
// number.
void League::OnTurnEnd() {
  // Until a match begins the operator may still answer the offer; the log-in
  // and the players coming are journalled with the match they belong to.
  if (current_ == 0 && offer_ && !ended_ &&
      (match_.phase == MatchPhase::Waiting || match_.phase == MatchPhase::Over))
    return;
  if (current_ == 0 && match_.phase == MatchPhase::Over && !abandoned_ && !ended_) {
    lines_.clear();  // nothing to journal between a match's end and the next
    return;
  }
  const PlayerTable& table = match_.table;
  changed_.clear();
  const bool playing = match_.phase == MatchPhase::Starting || match_.phase == MatchPhase::Live;
  for (int32_t s : table.Touched()) {
    const std::string& name = table.Name(s);
    if (name.empty()) continue;
    // shadow_ is indexed by session counted from kFirstSession and grows when a higher session
    // appears; it holds what was last written for each.
    const std::size_t at = static_cast<std::size_t>(s - kFirstSession);
    if (at >= shadow_.size()) shadow_.resize(at + 1);
    Shadow& sh = shadow_[at];
    if (sh.name != name) {
      // The host gave its counters back before this turn's watchers.
      if (!restored_.empty()) SeeRestored(name);
      Note("named", name);
    }
    // Whether it played changes only from not yet to now: no look-up for
    // the rest, in a turn that scans every player.
    const bool in_play = playing && table.InPlay(s);
    if (in_play && !sh.played) played_.insert(name);
    // A player is sent again when any stored figure differs, when the slot has a new name, or when
    // it counts as having played for the first time.
    if (!sh.written || sh.name != name || sh.kills != table.Kills(s) ||
        sh.deaths != table.Deaths(s) || sh.inPlay != table.InPlay(s) ||
        (!sh.played && (in_play || table.Kills(s) > 0 || table.Deaths(s) > 0)) ||
        sh.team != TeamOf(s))
      changed_.push_back(s);
  }
  FillRow(next_);
  if (next_.world != written_.world) Note("log-in", next_.world);
  const bool row_changed = !(next_ == written_);
  // abandoned_ is tested too, since a match left by New Game needs its state written even if
  // nothing else moved.
  if (changed_.empty() && !row_changed && lines_.empty() && !abandoned_) return;
  Handed turn;
  turn.lastTurn = ++turns_;
  const bool opens = current_ == 0;
  if (opens) {
    if (offer_) Decline();  // a new match begins: the old one is not coming back
    // A new match row holds every player as they stand.
    changed_.clear();
    for (int32_t s : table.Touched())
      if (!table.Name(s).empty()) changed_.push_back(s);
    // New matches count downwards, so a key cannot be mistaken for a database id; every later turn
    // of this match reuses it until the match ends.
    current_ = --next_key_;
  }
  if (abandoned_) turn.states.emplace_back(abandoned_, "abandoned");
  abandoned_ = 0;

  const int64_t now = wall_.NowMs();
  TurnPart part;
  part.key = current_;
  // The row is left out when unchanged, so a turn with just a frag line or a player's new figures
  // carries no row.
  if (opens || row_changed) part.changes.row = next_;
  for (int32_t s : changed_)
    part.changes.players.push_back(
        {{table.Name(s), table.Kills(s), table.Deaths(s), table.InPlay(s) != 0, Played(s), TeamOf(s)},
         now});
  // With seq_ at 12 and three lines waiting, they get 13, 14 and 15, and seq_ becomes 15. The
  // lines are moved out, so lines_ must be cleared afterwards.
  for (std::size_t i = 0; i < lines_.size(); ++i)
    part.changes.lines.push_back({seq_ + 1 + static_cast<int64_t>(i), lines_[i].atMs,
                                  std::move(lines_[i].kind), std::move(lines_[i].text)});
  seq_ += static_cast<int64_t>(lines_.size());
  lines_.clear();
  written_ = next_;
  // The shadows take the values just sent, so the next turn compares against them. Players outside
  // changed_ already match.
  for (int32_t s : changed_) {
    Shadow& sh = shadow_[static_cast<std::size_t>(s - kFirstSession)];
    sh.name = table.Name(s);
    sh.kills = table.Kills(s);
    sh.deaths = table.Deaths(s);
    sh.inPlay = table.InPlay(s);
    sh.played = Played(s);
    sh.team = TeamOf(s);
    sh.written = true;
  }
  if (ended_) {
    part.exportLine = ended_->record;
    // Taken after seq_ and written_ were advanced and before the fields below are zeroed, because
    // Reopen needs the values as they stood at the end.
    last_ended_ = Ended{current_, seq_, start_ms_, written_};
    ended_.reset();
    reopened_ = false;
    current_ = 0;
    seq_ = 0;
    start_ms_ = -1;
    restored_.clear();
    // With ended_ and the start cleared, this gives the plain row of a match not yet begun. The
    // shadows are marked unwritten so that every player is sent again with the next or reopened
    // match, while their names stay and bring no new "named" lines.
    FillRow(written_);
    for (Shadow& sh : shadow_) sh.written = false;
  }
  turn.parts.push_back(std::move(part));
  worker_->Hand(std::move(turn));
}

// Takes up the offered match under its own id and asks the host to put back its settings and
// counters. Returns false, with nothing changed, when there is no offer.
bool League::Restore(BotHost& host) {
  if (!offer_) return false;
  // Moving the offer out and resetting it also ends the hold in OnTurnEnd, which skips waiting
  // turns while an offer stands.
  StoredMatch m = std::move(*offer_);
  offer_.reset();
  offer_text_.reset();
  const MatchRow& r = m.row;
  MatchRestore restore;
  restore.boxes = BoxesIn(r.boxes);
  restore.fragMode = r.fragMode;
  restore.clockTicks = Clamp16(r.clockTicks);
  restore.fragLimit = Clamp16(r.fragLimit);
  restore.timeLimit = Clamp16(r.timeLimit);
  restore.respawnX = Clamp16(r.respawnX);
  restore.respawnY = Clamp16(r.respawnY);
  restore.respawnZ = Clamp16(r.respawnZ);
  restore.respawnYaw = Clamp16(r.respawnYaw);
  restore.zoneNwX = Clamp16(r.zoneNwX);
  restore.zoneNwZ = Clamp16(r.zoneNwZ);
  restore.zoneSeX = Clamp16(r.zoneSeX);
  restore.zoneSeZ = Clamp16(r.zoneSeZ);
  restore.signUpCode = r.signUp;
  // The journal's own fields are set before the host is called, so a Starting or Live phase that
  // follows finds a current match and a start time and keeps both.
  current_ = m.id;
  restored_match_ = true;
  seq_ = m.lastSeq;
  start_ms_ = r.startMs;
  boxes_ = r.boxes;
  written_ = r;
  restored_.clear();
  played_.clear();
  for (const PlayerFigures& p : m.players) {
    restore.players.push_back({p.name, Clamp16(p.kills), Clamp16(p.deaths), p.inPlay});
    // Names wait here with their played mark until SeeRestored meets a player who bears them.
    restored_.emplace(p.name, p.played);
  }
  // Whoever is already here under a name of the match takes it back now.
  for (Shadow& sh : shadow_) sh = Shadow{};
  for (int32_t s : match_.table.Touched())
    if (!match_.table.Name(s).empty()) SeeRestored(match_.table.Name(s));
  // Noted after seq_ was set, and numbered at the next hand-over as the line after the stored
  // match's last.
  Note("restored", "");
  host.RestoreMatch(std::move(restore));
  if (offer_gone_) offer_gone_();
  return true;
}

// The last count frags of the restored match, in the stored order, or none unless a match was
// restored. Of 30 lines with a count of 10 it starts at index 20; a count above the number of
// lines starts at 0, which also avoids an unsigned wrap.
std::vector<std::pair<std::string, std::string>> League::RecentFrags(std::size_t count) {
  std::vector<std::pair<std::string, std::string>> frags;
  if (!restored_match_) return frags;
  const std::vector<std::string>& lines = offer_frags_;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    // As OnFrag writes them; a name holding " > " itself splits at its first.
    const std::size_t at = lines[i].find(" > ");
    if (at == std::string::npos) continue;
    // The 3 is the length of " > ": "A > B > C" becomes "A" and "B > C".
    frags.emplace_back(lines[i].substr(0, at), lines[i].substr(at + 3));
  }
  return frags;
}

// Hands over a state change with no parts, under the offer's real id and the current turn number.
// When a new match opens, this goes to the worker before that match's first turn.
void League::Decline() {
  if (!offer_) return;
  Handed kept;
  kept.lastTurn = turns_;
  kept.states.emplace_back(offer_->id, "interrupted");
  worker_->Hand(std::move(kept));
  offer_.reset();
  offer_text_.reset();
  if (offer_gone_) offer_gone_();
}

// Gives the database's id, or 0 both when no match is being written and while a new one's first
// commit has not been reported.
int64_t League::currentMatch() const {
  if (current_ >= 0) return current_;
  const auto found = ids_.find(current_);
  return found == ids_.end() ? 0 : found->second;
}

// The text is made on the worker's side, where the store is. If the league is lost, an empty Post
// is returned and answer is not called from it.
void League::AskCareer(const std::string& name, std::function<void(const std::string&)> answer) {
  worker_->Ask([name, answer = std::move(answer)](Store* store) -> JournalWorker::Post {
    if (!store) return nullptr;
    const std::optional<Career> c = store->CareerOf(name);
    std::string line;
    if (!c) {
      line = name + ": no finished match in the league yet.";
    } else {
      line = c->name + ": " + Plural(c->matches, "match", "matches") + ", " +
             Plural(c->wins, "win", "wins") + ", " + Plural(c->kills, "kill", "kills") + ", " +
             Plural(c->deaths, "death", "deaths") + ", KVD " + CareerRatio(c->kills, c->deaths) +
             ", best match " + Plural(c->bestKills, "kill", "kills") + ", last seen " +
             IsoUtc(c->lastSeenMs).substr(0, 10) + ".";
    }
    // Both are captured by value, because this runs later, after the read's own variables are
    // gone.
    return [answer, line] { answer(line); };
  });
}

// Answers with true and the JSON, or with false and no text when the league is lost or too many
// reads wait. In the latter case the answer comes at once, from within this call.
void League::AskJson(const std::string& player, ReadAnswer answer) {
  const auto read = [player, answer](Store* store) -> JournalWorker::Post {
    if (!store) return [answer] { answer(false, std::nullopt); };
    LeagueView view;
    view.leaderboard = store->Leaderboard(100);
    view.matches = store->LastMatches(20);
    if (!player.empty()) {
      view.player = player;
      view.career = store->CareerOf(player);
      // The page links a name by its display form: a name that shows
      // otherwise than it was sent is found by that form among the board's.
      if (!view.career)
        for (const Career& c : view.leaderboard)
          if (c.name != player && DisplayLine(c.name) == player) {
            view.player = c.name;
            view.career = c;
            break;
          }
      // view.player may by now be the stored name found through its display form, so the history
      // is looked up under that and not under the name asked for.
      view.history = store->History(view.player, 50);
    }
    return [answer, text = LeagueJson(view)] { answer(true, text); };
  };
  if (!worker_->Ask(read)) answer(false, std::nullopt);
}

// Without an id it gives the recent matches, with one just that match. False means the league
// could not be read; true with no text means it was read but has no such match to show.
void League::AskCsv(std::optional<int64_t> match, ReadAnswer answer) {
  const auto read = [match, answer](Store* store) -> JournalWorker::Post {
    if (!store) return [answer] { answer(false, std::nullopt); };
    std::optional<std::string> text;
    if (!match) {
      text = LeagueCsv(store->LastMatches(kCsvMatches));
    } else {
      std::optional<StoredMatch> one = store->Load(*match);
      // As on the page: a match shows once it began and is no longer running.
      if (one && one->row.state != "running" && one->row.startMs >= 0)
        text = LeagueCsv({std::move(*one)});
    }
    return [answer, text = std::move(text)] { answer(true, text); };
  };
  // read was passed as a copy, so answer still holds its function here and can report the refusal
  // directly.
  if (!worker_->Ask(read)) answer(false, std::nullopt);
}

// Null means to go on without a league, whether it is switched off or could not be opened; just
// the second case is told, with its reason.
std::unique_ptr<League> OpenLeague(const Match& match, const Settings& settings, bool on_by_default,
                                   const Clock& wall, const Tell& tell) {
  const Target target = ChooseTarget(settings, on_by_default);
  if (target.kind == Target::Kind::Off) return nullptr;
  Outcome<std::unique_ptr<League>> league = League::Open(match, target, settings.arena, wall, tell);
  if (!league) {
    tell(league.why());
    return nullptr;
  }
  return std::move(*league);
}

}  // namespace tarnel::league

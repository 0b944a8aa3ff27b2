// The league as the host sees it: the journal of the running match, handed
// to the league's writer at the end of the turn in which something changed,
// the offer to restore a match that did not end, and the careers it keeps.
// Nothing here waits on the database but the opening, before any turn.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/bot_host.h"
#include "host/league/journal_worker.h"
#include "host/league/league_store.h"
#include "host/world/clock.h"
#include "match/match.h"
#include "match/match_record.h"
#include "match/match_watcher.h"
#include "match/ports/tell.h"

namespace tarnel::league {

class League final : public MatchWatcher {
 public:
  // Refused when the league cannot be opened. A match that did not end (the
  // process ended with it running) is found here and held back for Restore
  // or Decline; the journal goes on without it.
  static Outcome<std::unique_ptr<League>> Open(const Match& match, const Target& target,
                                               std::string arena, const Clock& wall, Tell tell);
  ~League() override;

  // The match that did not end, in words for the operator; nothing when none.
  const std::optional<std::string>& Unfinished() const { return offer_text_; }
  // Brings it back through the host's one entry, which writes it, always
  // paused: counters, limits, the edition's boxes, the clock's ticks. Players
  // get their counters back as their names are seen. The league itself only
  // reads the match.
  bool Restore(BotHost& host);
  // The restored match's newest frags from its journal (read with the
  // offer), oldest first, at most count of them: (shooter, victim) as the
  // board names them.
  std::vector<std::pair<std::string, std::string>> RecentFrags(std::size_t count);
  // Keeps it in the league as "interrupted". A match begun meanwhile does
  // the same: the old one is not coming back.
  void Decline();
  // Called once the match that did not end is restored or kept, by whichever
  // way it was.
  void WhenOfferGone(std::function<void()> gone) { offer_gone_ = std::move(gone); }
  // Each ended match's records line, once committed.
  void SetExport(std::function<void(const std::string&)> sink) { export_ = std::move(sink); }

  // One line: matches, wins, kills, deaths, KVD, best match, last seen;
  // answered when the read returns, not at all while the league is lost.
  void AskCareer(const std::string& name, std::function<void(const std::string&)> answer) override;
  // What the page reads, answered on the console thread when the read
  // returns: readable false while the league cannot be read now, text
  // nothing when it holds no such thing.
  using ReadAnswer = std::function<void(bool readable, const std::optional<std::string>& text)>;
  // /league.json; player may be empty.
  void AskJson(const std::string& player, ReadAnswer answer);
  // /league.csv: the last ended matches, or the one asked for.
  void AskCsv(std::optional<int64_t> match, ReadAnswer answer);

  // Waits until every turn handed is committed (or the league is lost) and
  // runs the answers that came back: for the end of a run, checks, benches.
  void Flush() { worker_->Flush(); }
  // Runs fn on the writer's connection and waits: for checks and benches.
  void OnStore(const std::function<void(Store&)>& fn) { worker_->Call(fn); }
  JournalWorker& worker() { return *worker_; }
  // The match being written, once its id is known (committed); 0 else.
  int64_t currentMatch() const;
  // The turns handed to the writer so far.
  int64_t turnsHanded() const { return turns_; }

  void OnPhase(MatchPhase phase) override;
  void OnFrag(const std::string& shooter, const std::string& victim) override;
  void OnMatchEnded(const MatchResult& result) override;
  void OnTurnEnd() override;

 private:
  struct Shadow {
    std::string name;
    int16_t kills = 0, deaths = 0;
    bool inPlay = false;
    bool played = false;
    std::string team;
    bool written = false;
  };
  // The match that ended last, as its row was committed: Resume or Start
  // Game after End Game reopens it; only New Game begins another.
  struct Ended {
    int64_t id = 0, seq = 0, startMs = -1;
    MatchRow row;
  };
  struct Line {
    std::string kind, text;
    int64_t atMs;
  };

  League(const Match& match, std::string arena, const Clock& wall, Tell tell);
  void ReadOffer(Store& store);
  void Note(std::string kind, std::string text);
  void FillRow(MatchRow& row) const;
  // A name of the restored match is seen again: whether it played.
  void SeeRestored(const std::string& name);
  void Reopen();
  // Came into play in this match, or scored or was scored on in it.
  bool Played(int32_t session) const;
  // The player's team as the league keeps it: empty with none.
  std::string TeamOf(int32_t session) const;

  const Match& match_;  // read only: a restore is written by the host
  std::string arena_;
  const Clock& wall_;
  Tell tell_;
  std::function<void(const std::string&)> export_;

  // The match being written: its id when the league holds it already (a
  // restored one), else the negative key the writer knows it by; 0 before
  // one is needed.
  int64_t current_ = 0;
  int64_t abandoned_ = 0;  // New Game left this one unended
  int64_t next_key_ = 0;
  int64_t turns_ = 0;
  std::unordered_map<int64_t, int64_t> ids_;  // keys of new matches, once committed
  int64_t seq_ = 0;
  MatchRow written_;
  MatchRow next_;
  int64_t start_ms_ = -1;
  std::string boxes_ = "{}";
  std::optional<MatchRow> ended_;  // the ending's fields, this turn
  std::deque<Line> lines_;  // the oldest dropped first when the store keeps failing
  std::vector<Shadow> shadow_;  // by session
  std::vector<int32_t> changed_;
  std::unordered_map<std::string, bool> restored_;  // not yet seen again: whether each played
  std::unordered_set<std::string> played_;  // names that came into play in this match
  std::optional<Ended> last_ended_;
  // The records line of a reopened match begins where its stretch began, as
  // a records file kept without a league has it.
  MatchTimeline stretch_;
  bool reopened_ = false;

  std::optional<StoredMatch> offer_;
  std::vector<std::string> offer_frags_;  // its journal's frag lines
  bool restored_match_ = false;
  std::optional<std::string> offer_text_;
  std::function<void()> offer_gone_;
  std::unique_ptr<JournalWorker> worker_;  // first to go: its answers reach the rest
};

// The league the settings ask for, or null (and the reason told once) when
// it is off or cannot be used. on_by_default: the headless service's choice.
std::unique_ptr<League> OpenLeague(const Match& match, const Settings& settings, bool on_by_default,
                                   const Clock& wall, const Tell& tell);

}  // namespace tarnel::league

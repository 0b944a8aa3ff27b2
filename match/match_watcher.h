// What someone outside the console may follow of a match: the board's rows,
// the state in words, the frags and the endings. The host tells every
// attached watcher; the board itself is built only while one is watching.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "match/match_phase.h"

namespace tarnel {

// One scoreboard line as the console shows it.
struct BoardRow {
  int32_t session = 0;
  std::string name;  // display form
  int16_t kills = 0;
  int16_t deaths = 0;
  std::string ratio;  // the KVD column's text
  bool inPlay = false;
  bool operator==(const BoardRow&) const = default;
};

struct MatchStatus {
  MatchPhase phase = MatchPhase::Waiting;
  bool fragMode = true;  // the frag limit option is selected
  int limit = 0;         // frags or minutes; meaningless while hasLimit is false
  bool hasLimit = false;
  int minutesLeft = -1;  // time-limit mode while a match runs, else -1
  bool operator==(const MatchStatus&) const = default;
};

struct MatchResult {
  MatchEnd ending = MatchEnd::Host;
  std::string announcement;  // what the bot said as the match ended
  MatchStatus status;        // the limit in force as it ended
  std::vector<BoardRow> rows;
};

class MatchWatcher {
 public:
  virtual ~MatchWatcher() = default;

  // Rare events, told as they happen.
  virtual void OnPhase(MatchPhase) {}
  virtual void OnFrag(const std::string& /*shooter*/, const std::string& /*victim*/) {}
  // The same frag by session, for a watcher that marks it on the players' own screens.
  virtual void OnFragOf(int32_t /*shooter*/, int32_t /*victim*/) {}
  virtual void OnMatchEnded(const MatchResult&) {}

  // True while someone looks at the board: only then does the refresh copy
  // its rows out and OnTurn get called.
  virtual bool Watching() const { return false; }
  // At the end of every turn: the status, and the rows the scoreboard's
  // refresh wrote in this turn (null when it did not run).
  virtual void OnTurn(const MatchStatus&, const std::vector<BoardRow>* /*rows*/) {}
  // At the end of every turn, watched or not: what keeps a journal writes here.
  virtual void OnTurnEnd() {}
  // A player's whispered "stats": whoever keeps careers answers with the
  // one-line career when it has been read, maybe after this turn.
  virtual void AskCareer(const std::string& /*name*/,
                         std::function<void(const std::string& line)> /*answer*/) {}
};

}  // namespace tarnel

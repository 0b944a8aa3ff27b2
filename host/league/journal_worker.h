// The league's writer: a thread of its own with its own connection. The
// console thread hands each turn's changes over as a value and never waits
// on the database. Turns are committed in order, one transaction each; turns
// that wait while the database is slower than the match are folded into one
// transaction (their figures are totals, their lines keyed, so nothing
// doubles). Reads wait in the same line and are answered on the console
// thread when they return. A lost database is tried again with a growing
// wait; what waits meanwhile is one folded transaction, written whole when
// the database is back.
#pragma once

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/league/league_store.h"
#include "match/ports/refusal.h"
#include "match/ports/tell.h"

namespace tarnel::league {

// A turn's changes to one match. key: the match's id when the database
// already holds it, else a negative number the console gave the new match.
struct TurnPart {
  int64_t key = 0;
  MatchChanges changes;    // its id is the worker's to fill in
  std::string exportLine;  // the match ended here: its records line, for after the commit
};

// One or more turns, in order.
struct Handed {
  std::vector<TurnPart> parts;
  std::vector<std::pair<int64_t, std::string>> states;  // key, state; after the parts
  int64_t lastTurn = 0;
  // later's turns after these: a match's row, players and lines merged.
  void Fold(Handed&& later);
};

class JournalWorker {
 public:
  using Post = std::function<void()>;         // run on the console thread
  using Read = std::function<Post(Store*)>;   // the store is null while the league is lost
  // Keys of new matches and the ids they were given; records lines; after a commit.
  using Committed = std::function<void(const std::vector<std::pair<int64_t, int64_t>>& ids,
                                       const std::vector<std::string>& exports)>;

  // Opens the store on the new thread and runs first there before anything
  // else; refused when the store cannot be opened.
  static Outcome<std::unique_ptr<JournalWorker>> Start(const Target& target, std::string arena,
                                                       std::string program,
                                                       const std::function<void(Store&)>& first,
                                                       Tell tell, Committed committed);
  // What waits is written (one try, no waits), then the thread ends.
  ~JournalWorker();
  JournalWorker(const JournalWorker&) = delete;
  JournalWorker& operator=(const JournalWorker&) = delete;

  const std::string& shown() const { return shown_; }

  void Hand(Handed turn);
  // False, and nothing asked, when too many reads already wait.
  bool Ask(Read read);
  // Runs fn on the worker's store and waits for it: for checks and benches.
  // fn is not run while the league is lost.
  void Call(const std::function<void(Store&)>& fn);
  // Waits until all that was handed is committed, or the league is lost and
  // waits to try again; then runs the answers that came back.
  void Flush();
  // Called on the worker just before a transaction's commit (false) and
  // after it (true), with the last turn it holds: lets a test know what
  // was committed when the process was killed.
  void SetCommitHook(std::function<void(int64_t turn, bool committed)> hook);
  // Called on the console thread as each turn is handed over: lets a bench
  // time a turn to its commit.
  void SetHandHook(std::function<void(int64_t turn)> hook) { hand_hook_ = std::move(hook); }

  // The growing wait between tries: from kFirstWait, doubling, to kLongestWait.
  static constexpr std::chrono::milliseconds kFirstWait{250};
  static constexpr std::chrono::milliseconds kLongestWait{20000};
  static constexpr std::size_t kReadsHeld = 64;

 private:
  struct Item {
    std::optional<Handed> write;
    Read read;
  };
  JournalWorker(Target target, std::string arena, std::string program, Tell tell,
                Committed committed);
  Refusal OpenStore(const std::function<void(Store&)>& first);
  void Loop(std::unique_lock<std::mutex>& lock);
  bool Write(Handed& handed);
  void Settle(std::unique_lock<std::mutex>& lock);
  Refusal Connect();
  void AnswerReadsLost(std::unique_lock<std::mutex>& lock);
  void PostBack(Post post);
  void Deliver();

  const Target target_;
  const std::string arena_, program_;
  std::string shown_;
  Tell tell_;
  Committed committed_;
  std::unique_ptr<QObject> context_;  // lives on the console thread: answers are posted to it

  // The worker's own: the store, the ids of new matches, the hook.
  std::unique_ptr<Store> store_;
  std::unordered_map<int64_t, int64_t> ids_;
  bool lost_ = false;
  std::chrono::milliseconds wait_ = kFirstWait;

  std::mutex mu_;
  std::condition_variable wake_, idle_cv_;
  std::deque<Item> queue_;
  std::size_t reads_ = 0;
  bool busy_ = false;
  bool stopping_ = false;
  std::optional<std::chrono::steady_clock::time_point> retry_at_;
  std::function<void(int64_t, bool)> commit_hook_;
  std::function<void(int64_t)> hand_hook_;
  std::vector<Post> answers_;  // for the console thread
  std::thread thread_;
};

}  // namespace tarnel::league

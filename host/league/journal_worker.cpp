/*
 * Writes match changes to the league's store on a thread of its own, and runs reads there too.
 * Hand, Ask and Call put items in one queue; Loop takes them from the front, and a write that
 * fails goes back there for a later try. mu_ guards the queue and its flags and is released during
 * store work. Results go through PostBack and are run by Deliver, in the event loop of the thread
 * that made the worker or in Flush.
 */
#include "host/league/journal_worker.h"

#include <QMetaObject>
#include <algorithm>
#include <future>

namespace tarnel::league {
namespace {

// A database that stays away does not grow the waiting lines without end.
constexpr std::size_t kLinesHeld = 100000;

using Clock = std::chrono::steady_clock;

// One line in the history, whatever the driver's text holds.
std::string OneLine(std::string text) {
  std::string out;
  for (char c : text) {
    const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    // Leading blanks are dropped and a run of them becomes one space, so "a\r\n\tb" gives "a b".
    // Testing for ' ' is enough, as no other blank is ever put in out.
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The later entry replaces the earlier one whole, so it must hold the player's full figures and
// not an increase: 3 kills followed by 5 leaves one entry with 5.
void MergePlayers(std::vector<PlayerWrite>& into, std::vector<PlayerWrite>&& later) {
  for (PlayerWrite& p : later) {
    auto same = std::find_if(into.begin(), into.end(),
                             [&](const PlayerWrite& q) { return q.figures.name == p.figures.name; });
    if (same != into.end())
      *same = std::move(p);
    else
      into.push_back(std::move(p));
  }
}

}  // namespace

// Only the last part can take in a later one, which keeps the order of matches: parts 7 followed
// by 7 and 8 become 7, merged, and 8. In a merged part the newest row, players and export line
// win, while journal lines are appended.
void Handed::Fold(Handed&& later) {
  for (TurnPart& part : later.parts) {
    if (parts.empty() || parts.back().key != part.key) {
      parts.push_back(std::move(part));
      continue;
    }
    TurnPart& into = parts.back();
    if (part.changes.row) into.changes.row = std::move(part.changes.row);
    MergePlayers(into.changes.players, std::move(part.changes.players));
    for (JournalLine& line : part.changes.lines) into.changes.lines.push_back(std::move(line));
    if (!part.exportLine.empty()) into.exportLine = std::move(part.exportLine);
  }
  for (auto& state : later.states) states.push_back(std::move(state));
  lastTurn = later.lastTurn;
  // The oldest lines go first; the figures are never dropped.
  std::size_t lines = 0;
  for (const TurnPart& part : parts) lines += part.changes.lines.size();
  // Parts give up lines from the front until the total fits. With 100030 lines and 20 in the first
  // part, that part loses all 20 and the next one its first 10.
  for (TurnPart& part : parts) {
    if (lines <= kLinesHeld) break;
    const std::size_t drop = std::min(lines - kLinesHeld, part.changes.lines.size());
    part.changes.lines.erase(part.changes.lines.begin(), part.changes.lines.begin() + static_cast<long>(drop));
    lines -= drop;
  }
}

// context_ is made on the calling thread, and that decides where queued answers run. The store is
// not opened here but on the worker's thread.
JournalWorker::JournalWorker(Target target, std::string arena, std::string program, Tell tell,
                             Committed committed)
    : target_(std::move(target)), arena_(std::move(arena)), program_(std::move(program)),
      tell_(std::move(tell)), committed_(std::move(committed)),
      context_(std::make_unique<QObject>()) {}

// Returns only after the thread has opened the store and run first, so a database that cannot be
// opened is a plain refusal here. The wait also keeps the variables that the thread borrows by
// reference alive.
Outcome<std::unique_ptr<JournalWorker>> JournalWorker::Start(const Target& target, std::string arena,
                                                             std::string program,
                                                             const std::function<void(Store&)>& first,
                                                             Tell tell, Committed committed) {
  std::unique_ptr<JournalWorker> worker(new JournalWorker(target, std::move(arena), std::move(program),
                                                          std::move(tell), std::move(committed)));
  bool opened = false;
  Refusal refused;
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  JournalWorker* w = worker.get();
  w->thread_ = std::thread([w, &first, &refused, &opened, &ready] {
    refused = w->OpenStore(first);
    opened = !refused;
    // Taken before Start is released, because Loop expects to be entered with the mutex held.
    std::unique_lock lock(w->mu_);
    const bool go_on = opened;
    ready.set_value();  // Start's own variables are not to be touched after this
    if (!go_on) return;
    w->Loop(lock);
    lock.unlock();
    w->store_.reset();  // closed on the thread that opened it
  });
  started.wait();
  if (!opened) {
    w->thread_.join();
    return Refuse{*refused};
  }
  return worker;
}

Refusal JournalWorker::OpenStore(const std::function<void(Store&)>& first) {
  if (Refusal why = Connect()) return why;
  // Kept apart from the store, since messages about a lost database need it after store_ has been
  // reset.
  shown_ = store_->shown();
  first(*store_);
  return std::nullopt;
}

// Work still queued is done before the thread ends, unless a write fails, which ends the loop at
// once. context_ goes only after the join, so the worker cannot post to a deleted object.
JournalWorker::~JournalWorker() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  context_.reset();  // answers still on their way to it are dropped with it
}

// A turn folds only into a write at the very back. Behind a waiting read it becomes an item of its
// own, so that read still comes before it.
void JournalWorker::Hand(Handed turn) {
  if (hand_hook_) hand_hook_(turn.lastTurn);
  {
    std::lock_guard lock(mu_);
    // The one being written is out of the line; a write still waiting takes
    // this turn in.
    if (!queue_.empty() && queue_.back().write) {
      queue_.back().write->Fold(std::move(turn));
      // No wake is needed: the write that took the turn in was announced when it was queued, or is
      // waiting for its retry.
      return;
    }
    queue_.push_back({std::move(turn), nullptr});
  }
  wake_.notify_one();
}

// The limit counts reads still waiting, not the one being run. On false nothing was queued, and
// the read will not be called.
bool JournalWorker::Ask(Read read) {
  {
    std::lock_guard lock(mu_);
    if (reads_ >= kReadsHeld) return false;
    ++reads_;
    queue_.push_back({std::nullopt, std::move(read)});
  }
  wake_.notify_one();
  return true;
}

// Blocks until the worker has reached it, so it must not be called on the worker's own thread. fn
// is skipped when the store is out of reach. It ignores the limit but still counts in reads_,
// because Loop subtracts one for each read it takes.
void JournalWorker::Call(const std::function<void(Store&)>& fn) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  {
    std::lock_guard lock(mu_);
    ++reads_;
    queue_.push_back({std::nullopt, [&fn, &done](Store* store) -> Post {
                        if (store) fn(*store);
                        done.set_value();
                        return nullptr;
                      }});
  }
  wake_.notify_one();
  finished.wait();
}

// A pending retry ends the wait as well, or an outage would hold the caller for as long as it
// lasts. The answers then run on the calling thread.
void JournalWorker::Flush() {
  {
    std::unique_lock lock(mu_);
    idle_cv_.wait(lock, [this] { return (queue_.empty() && !busy_) || (retry_at_ && !busy_); });
  }
  Deliver();
}

void JournalWorker::SetCommitHook(std::function<void(int64_t, bool)> hook) {
  std::lock_guard lock(mu_);
  commit_hook_ = std::move(hook);
}

// Only the first answer of a batch queues an event, as Deliver takes all that are there: three
// answers before it runs cost one event.
void JournalWorker::PostBack(Post post) {
  if (!post) return;
  bool first = false;
  {
    std::lock_guard lock(mu_);
    first = answers_.empty();
    answers_.push_back(std::move(post));
  }
  if (first) QMetaObject::invokeMethod(context_.get(), [this] { Deliver(); }, Qt::QueuedConnection);
}

// The list is swapped out under the lock and run without it, so an answer may call Hand or Ask
// without a deadlock. An event that comes after Flush has emptied the list does nothing.
void JournalWorker::Deliver() {
  std::vector<Post> answers;
  {
    std::lock_guard lock(mu_);
    answers.swap(answers_);
  }
  for (Post& post : answers) post();
}

Refusal JournalWorker::Connect() {
  if (store_) return std::nullopt;
  Outcome<std::unique_ptr<Store>> opened = Store::Open(target_);
  if (!opened) return opened.why();
  store_ = std::move(*opened);
  return std::nullopt;
}

// Needs the lock held and gives it up while the reads run with null. Taking the reads out can
// bring writes together, and these are folded: write, read, write leaves one write. The queue may
// have grown on return.
void JournalWorker::AnswerReadsLost(std::unique_lock<std::mutex>& lock) {
  std::deque<Item> kept;
  std::vector<Read> reads;
  for (Item& item : queue_) {
    if (item.read) {
      reads.push_back(std::move(item.read));
    } else if (!kept.empty() && kept.back().write) {
      kept.back().write->Fold(std::move(*item.write));
    } else {
      kept.push_back(std::move(item));
    }
  }
  queue_.swap(kept);
  reads_ -= reads.size();
  if (reads.empty()) return;
  lock.unlock();
  for (Read& read : reads) PostBack(read(nullptr));
  lock.lock();
}

// The mutex is held at the top of every round and on return. Stopping ends the loop only once the
// queue is empty or a write has failed.
void JournalWorker::Loop(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (queue_.empty()) {
      idle_cv_.notify_all();
      if (stopping_) return;
      if (store_ && store_->Unsettled()) {
        // What was committed reaches the main file in bounded time even when
        // no turn follows it.
        wake_.wait_for(lock, std::chrono::milliseconds(kSettleMs / 4),
                       [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty() && !stopping_) Settle(lock);
        continue;
      }
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      continue;
    }
    if (retry_at_ && !stopping_ && Clock::now() < *retry_at_) {
      // Lost: reads are answered at once, not held behind the wait.
      AnswerReadsLost(lock);
      idle_cv_.notify_all();
      // A new write does not cut the pause short; only a read, which is answered at once, or the
      // stop does.
      wake_.wait_until(lock, *retry_at_, [this] {
        return stopping_ || std::any_of(queue_.begin(), queue_.end(), [](const Item& i) { return bool(i.read); });
      });
      continue;
    }
    Item item = std::move(queue_.front());
    queue_.pop_front();
    // The item has left the queue, so this flag is what tells Flush that work is still going on.
    busy_ = true;
    if (item.read) {
      --reads_;
      lock.unlock();
      const bool here = !retry_at_ && !Connect();
      PostBack(item.read(here ? store_.get() : nullptr));
      lock.lock();
      busy_ = false;
      continue;
    }
    lock.unlock();
    const bool ok = Write(*item.write);
    lock.lock();
    busy_ = false;
    if (ok) {
      retry_at_.reset();
      wait_ = kFirstWait;
      Settle(lock);
      continue;
    }
    if (stopping_) return;  // one try at the end, no waits
    // Tried again whole, with whatever came meanwhile folded in behind it.
    if (!queue_.empty() && queue_.front().write) {
      // The failed write is the older one, so the newer is folded into it and its figures win. If
      // a read is next, nothing is folded here.
      item.write->Fold(std::move(*queue_.front().write));
      queue_.pop_front();
    }
    queue_.push_front(std::move(item));
    // Uses the present pause and doubles it for the next failure: w, 2w, 4w, up to kLongestWait. A
    // success sets it back to kFirstWait.
    retry_at_ = Clock::now() + wait_;
    wait_ = std::min(wait_ * 2, kLongestWait);
  }
}

// Called with the lock held and releases it for the store's work. The time passed is from the
// steady clock, so it serves only to measure spans, not as a date.
void JournalWorker::Settle(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      Clock::now().time_since_epoch());
  if (store_) store_->Settle(now.count());
  lock.lock();
}

bool JournalWorker::Write(Handed& handed) {
  Refusal why = Connect();
  std::vector<MatchChanges> matches;
  std::vector<StateChange> states;
  std::vector<std::pair<int64_t, int64_t>> new_ids;
  for (std::size_t i = 0; !why && i < handed.parts.size(); ++i) {
    TurnPart& part = handed.parts[i];
    int64_t id = part.key;
    // A negative key stands for a match that has no id yet. If key -1 is given 42, ids_ keeps the
    // pair, and later turns with key -1 go to match 42.
    if (id < 0) {
      auto found = ids_.find(id);
      if (found == ids_.end()) {
        // Kept once given: a retry after a commit that was not answered
        // writes the same match again, not a second one.
        const Outcome<int64_t> given = store_->NextMatchId();
        if (!given) {
          why = given.why();
          break;
        }
        found = ids_.emplace(id, *given).first;
      }
      id = found->second;
      // Noted on each write that uses a negative key, so committed_ can be told the same pair
      // again.
      new_ids.emplace_back(part.key, id);
    }
    part.changes.id = id;
    // Copied and not moved, because after a failure handed goes back into the queue and must still
    // be whole.
    matches.push_back(part.changes);
  }
  // Comes after the parts, so a state for a match first written in this same batch finds its id.
  for (const auto& [key, state] : handed.states) {
    const auto found = key < 0 ? ids_.find(key) : ids_.end();
    if (key < 0 && found == ids_.end()) continue;  // never written: nothing to mark
    states.push_back({key < 0 ? found->second : key, state});
  }
  std::function<void(int64_t, bool)> hook;
  {
    std::lock_guard lock(mu_);
    // Copied under the lock and called outside it: with false before the store's write, with true
    // after it has succeeded.
    hook = commit_hook_;
  }
  if (!why) {
    if (hook) hook(handed.lastTurn, false);
    why = store_->Write(arena_, program_, matches, states);
  }
  if (why) {
    // A server that went away is connected anew; a file keeps its connection.
    if (store_ && store_->postgres()) store_.reset();
    // lost_ limits the operator's news to one line per outage, however many retries fail, and one
    // when a write succeeds again.
    if (!lost_) {
      lost_ = true;
      const std::string line = shown_ + ": a write failed (" + OneLine(*why) +
                               "); the match goes on, and the league tries again, waiting longer each "
                               "time, up to " + std::to_string(kLongestWait.count() / 1000) +
                               " s. It is told here when the league is back.";
      PostBack([this, line] { tell_(line); });
    }
    return false;
  }
  if (hook) hook(handed.lastTurn, true);
  if (lost_) {
    lost_ = false;
    const std::string line = shown_ + " is back: every change since the failure is written.";
    PostBack([this, line] { tell_(line); });
  }
  std::vector<std::string> exports;
  // The export lines are moved out only now that the write has succeeded; after a failure they
  // stay in handed for the retry.
  for (TurnPart& part : handed.parts)
    if (!part.exportLine.empty()) exports.push_back(std::move(part.exportLine));
  if (!new_ids.empty() || !exports.empty())
    PostBack([this, new_ids = std::move(new_ids), exports = std::move(exports)] {
      committed_(new_ids, exports);
    });
  return true;
}

}  // namespace tarnel::league

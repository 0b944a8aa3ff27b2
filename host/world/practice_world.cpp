/*
 * Simulates a crowd of players who arrive, walk, chat, shoot, join teams and answer ready checks,
 * all by raising events into a SandboxWorld. Actions wait in the due_ queue; Advance moves the
 * clock and runs what has come due, and the repeating actions schedule their own successors. What
 * the bot does comes back through OnSay, OnWhisper and OnTeleport, which change the players or the
 * shared shooting_ flag. Those three and OnLoggedIn read now_, which Advance sets, so the clock
 * must be advanced for their timing to be right.
 */
#include "host/world/practice_world.h"

#include <algorithm>
#include <cmath>

#include "host/world/referee_words.h"
#include "host/world/world_events.h"

namespace tarnel {
namespace {

constexpr const char* kNames[] = {
    "Ann",   "Bob",   "Cleo",  "Dario", "Elif",  "Finn",  "Greta", "Hugo",  "Ines",  "Jonas",
    "Kira",  "Lars",  "Mina",  "Nils",  "Olga",  "Pavel", "Quinn", "Rosa",  "Sami",  "Tess",
    "Ugo",   "Vera",  "Wim",   "Xena",  "Yusuf", "Zoe",   "Alma",  "Bruno", "Carla", "Dev"};
constexpr int kNameCount = sizeof(kNames) / sizeof(kNames[0]);

constexpr const char* kPhrases[] = {
    "hi all",         "anyone up for a round?", "nice shot!",   "where is everyone?",
    "lol",            "watch your back",        "gg",           "I am coming for you",
    "brb",            "that was close",         "who is ahead?", "cover me!",
};
constexpr int kPhraseCount = sizeof(kPhrases) / sizeof(kPhrases[0]);

// The default safe zone; players roam well past it.
constexpr double kRoam = 4000;
// Half the side of a square centred on the origin; Inside compares strictly, so a player exactly
// on the border counts as outside.
constexpr double kZone = box_default::kNorthWestCorner;
constexpr double kSpeed = 450;  // units a second

bool Inside(double x, double z) { return std::abs(x) < kZone && std::abs(z) < kZone; }

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}


}  // namespace

uint64_t PracticeWorld::Rng::Next() {
  // SplitMix64: the same numbers on every platform and library.
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Both ends are included: Between(200, 8000) has a span of 7801 values. Callers must pass lo <=
// hi, since hi one below lo makes the span 0 and the modulo divides by zero.
int64_t PracticeWorld::Rng::Between(int64_t lo, int64_t hi) {
  const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
  return lo + static_cast<int64_t>(Next() % span);
}

PracticeWorld::PracticeWorld(SandboxWorld& world) : world_(world) {}

// The session number is 1000 plus the index, which Find turns back into the index, so players must
// keep their places in players_. Names repeat with a number once the table is used up: with 30
// names, index 30 becomes "Ann2". Each player gets a generator of its own, seeded from seed and
// index, so one player's draws do not shift another's.
void PracticeWorld::AddPlayers(int n, uint64_t seed, int64_t now_ms) {
  for (int i = 0; i < n; ++i) {
    const std::size_t index = players_.size();
    Player p;
    p.session = static_cast<int32_t>(1000 + index);
    p.name = kNames[index % kNameCount];
    if (index >= kNameCount) p.name += std::to_string(index / kNameCount + 1);
    p.rng.state = seed * 0x100000001B3ull + index * 0x9E3779B97F4A7C15ull + 1;
    players_.push_back(std::move(p));
    // Goes through players_[index] because p has just been moved from.
    Schedule(index, Action::Arrive, now_ms + players_[index].rng.Between(200, 8000));
  }
}

// Those already here are announced again before at_login_ adds newcomers, who are announced later
// by Arrive. Both markers are cleared, so a further log-in does not repeat either step by itself.
void PracticeWorld::OnLoggedIn() {
  // A bot that comes back sees again everyone who is here.
  if (returning_) {
    for (const Player& p : players_)
      if (p.arrived)
        Raise(world_, AvatarAddEvent{.session = p.session, .name = p.name});
    returning_ = false;
  }
  if (at_login_ <= 0) return;
  AddPlayers(at_login_, login_seed_, now_);
  at_login_ = 0;
}

// order_ numbers the entries as they are made, so two due in the same millisecond can still be
// told apart.
void PracticeWorld::Schedule(std::size_t player, Action action, int64_t at) {
  due_.push(Due{at, order_++, player, action});
}

// Also runs entries that are scheduled during the loop if they fall due by now_ms. With a move due
// at 100 and gaps of 300, Advance(1000) runs moves at 100, 400, 700 and 1000.
void PracticeWorld::Advance(int64_t now_ms) {
  now_ = now_ms;
  while (!due_.empty() && due_.top().at <= now_ms) {
    // Copied before the pop, because Run pushes new entries into the same queue.
    const Due due = due_.top();
    due_.pop();
    Run(due);
  }
}

// Follow-ups are timed from due.at, not now_, so a long step catches up instead of stretching the
// gaps. Shoot is rescheduled even when it fires nothing, which keeps the player shooting once
// shooting_ comes back on.
void PracticeWorld::Run(const Due& due) {
  Player& p = players_[due.player];
  switch (due.action) {
    case Action::Arrive:
      Arrive(p, due.player, due.at);
      break;
    case Action::Move:
      Move(p, due.at);
      Schedule(due.player, Action::Move, due.at + p.rng.Between(250, 450));
      break;
    case Action::Chat:
      Chat(p);
      Schedule(due.player, Action::Chat, due.at + p.rng.Between(20000, 90000));
      break;
    case Action::Shoot:
      Shoot(p, due.at);
      Schedule(due.player, Action::Shoot, due.at + p.rng.Between(1500, 4000));
      break;
    case Action::Join: {
      // Some type the team's name in their own case.
      std::string team = teams_[static_cast<std::size_t>(
          p.rng.Between(0, static_cast<int64_t>(teams_.size()) - 1))];
      if (p.rng.Chance(25))
        for (char& c : team)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      WhisperBot(p, "join " + team);
      break;
    }
    case Action::Ready:
      WhisperBot(p, "ready");
      break;
  }
}

// The arrival is raised before the player's other actions are scheduled, so no move, chat or shot
// comes ahead of it. Setting lastMove here makes the first step count from the arrival.
void PracticeWorld::Arrive(Player& p, std::size_t index, int64_t now) {
  p.arrived = true;
  p.x = static_cast<double>(p.rng.Between(-1000, 1000));
  p.z = static_cast<double>(p.rng.Between(-1000, 1000));
  p.lastMove = now;
  PickTarget(p);
  Raise(world_, AvatarAddEvent{.session = p.session, .name = p.name});
  Schedule(index, Action::Move, now + p.rng.Between(100, 450));
  Schedule(index, Action::Chat, now + p.rng.Between(5000, 60000));
  Schedule(index, Action::Shoot, now + p.rng.Between(1000, 4000));
  // Without teams no Join is scheduled, as Run could not draw a name from an empty list.
  if (!teams_.empty() && p.rng.Chance(75))
    Schedule(index, Action::Join, now + p.rng.Between(500, 3000));
}

void PracticeWorld::WhisperBot(Player& p, const std::string& text) {
  if (!p.arrived) return;
  Raise(world_, ChatEvent{.session = p.session, .name = p.name, .message = text, .type = 2});
}

void PracticeWorld::PickTarget(Player& p) {
  // Half the walks end inside the zone, so players cross its border often.
  const double reach = p.rng.Chance(50) ? kZone - 200 : kRoam;
  p.targetX = static_cast<double>(p.rng.Between(-static_cast<int64_t>(reach), static_cast<int64_t>(reach)));
  p.targetZ = static_cast<double>(p.rng.Between(-static_cast<int64_t>(reach), static_cast<int64_t>(reach)));
}

// The step follows the elapsed time: 300 ms at 450 units a second is 135 units. A target 100 units
// away is then reached exactly, without overshoot, and a new one is picked for the next move.
void PracticeWorld::Move(Player& p, int64_t now) {
  const double step = kSpeed * static_cast<double>(now - p.lastMove) / 1000.0;
  p.lastMove = now;
  const double dx = p.targetX - p.x, dz = p.targetZ - p.z;
  const double distance = std::hypot(dx, dz);
  // Taken before the position changes, as the crossing test below compares the two sides of the
  // step. Only a walk from inside to outside raises a trigger, after the position event.
  const bool was_inside = Inside(p.x, p.z);
  if (distance <= step) {
    p.x = p.targetX, p.z = p.targetZ;
    PickTarget(p);
  } else {
    p.x += dx / distance * step, p.z += dz / distance * step;
  }
  Raise(world_, AvatarChangeEvent{.session = p.session,
                                  .x = static_cast<int32_t>(std::lround(p.x)),
                                  .z = static_cast<int32_t>(std::lround(p.z)),
                                  .name = p.name});
  if (was_inside && !Inside(p.x, p.z)) {
    // Leaving ground zero passes an exit object; now and then a safe-area one.
    if (p.rng.Chance(80)) {
      Raise(world_, SignUpTriggerEvent{
                        .session = p.session, .name = p.name, .text = box_default::kSignUpCode});
    } else {
      Raise(world_, SafeAreaTriggerEvent{.session = p.session, .text = box_default::kSignUpCode});
    }
  }
}

void PracticeWorld::Chat(Player& p) {
  if (!p.arrived) return;
  int type = p.rng.Chance(20) ? 1 : 0;
  std::string text = kPhrases[p.rng.Between(0, kPhraseCount - 1)];
  // Replaces both the type and the phrase drawn above, turning the line into a "score" request of
  // the same type WhisperBot uses.
  if (p.rng.Chance(10)) type = 2, text = "score";
  Raise(world_, ChatEvent{.session = p.session, .name = p.name, .message = text, .type = type});
}

void PracticeWorld::Shoot(Player& p, int64_t now) {
  if (!shooting_ || now < p.downUntil || players_.size() < 2) return;
  // Mostly the nearest of a few players in view, sometimes anyone.
  const Player* target = nullptr;
  double best = 0;
  // Each look draws a player at random and may be wasted on the shooter, a known teammate or
  // someone not yet arrived. With finds at 900, 300 and 500 units the one at 300 is shot at; with
  // no find there is no shot.
  const int looks = p.rng.Chance(80) ? 4 : 1;
  for (int i = 0; i < looks; ++i) {
    const Player& other = players_[static_cast<std::size_t>(p.rng.Between(0, static_cast<int64_t>(players_.size()) - 1))];
    if (&other == &p || !other.arrived) continue;
    if (std::find(p.teammates.begin(), p.teammates.end(), other.session) != p.teammates.end())
      continue;
    const double d = std::hypot(other.x - p.x, other.z - p.z);
    if (!target || d < best) target = &other, best = d;
  }
  if (!target) return;
  // Set before the click is raised, because OnWhisper reads it if the bot answers that the victim
  // was on the shooter's own team.
  p.lastTarget = target->session;
  Raise(world_, AvatarClickEvent{.shooter = p.session, .victim = target->session});
}

// Reacts to the bot's exact phrases, except the game-over line, which is matched by its start.
// shooting_ holds for the whole crowd at once.
void PracticeWorld::OnSay(const std::string& text) {
  if (text == phrase::kReadyCheck) {
    for (std::size_t i = 0; i < players_.size(); ++i)
      if (players_[i].arrived) Schedule(i, Action::Ready, now_ + players_[i].rng.Between(1000, 6000));
  }
  if (text == phrase::kOpenFire || text == phrase::kResumed) shooting_ = true;
  if (StartsWith(text, phrase::kGameOverStart) || text == phrase::kTimeIsUp ||
      text == phrase::kPaused || text == phrase::kEndedByHost)
    shooting_ = false;
}

// Widened to 64 bits so that subtracting from a very low session cannot overflow. Session 1000
// gives index 0, while 999 gives -1 and so null.
PracticeWorld::Player* PracticeWorld::Find(int32_t session) {
  const int64_t index = static_cast<int64_t>(session) - 1000;
  if (index < 0 || index >= static_cast<int64_t>(players_.size())) return nullptr;
  return &players_[static_cast<std::size_t>(index)];
}

void PracticeWorld::OnWhisper(int32_t session, const std::string& text) {
  Player* p = Find(session);
  if (!p) return;
  // Shots due before downUntil are skipped: fragged at 10000 with a draw of 3000, the player can
  // shoot again from 13000.
  if (StartsWith(text, phrase::kFraggedByStart)) p->downUntil = now_ + p->rng.Between(2000, 5000);
  if (text == phrase::kOwnTeamHit) p->teammates.push_back(p->lastTarget);
}

// A coordinate whose attribute does not hold an int32_t stays as it was. No event is raised here;
// the next Move reports a position, walking from the new place towards a fresh target.
void PracticeWorld::OnTeleport(int32_t session) {
  Player* p = Find(session);
  if (!p) return;
  const AttributeValue x = world_.Get(attr::kTeleportX), z = world_.Get(attr::kTeleportZ);
  if (const auto* v = std::get_if<int32_t>(&x)) p->x = *v;
  if (const auto* v = std::get_if<int32_t>(&z)) p->z = *v;
  p->lastMove = now_;
  PickTarget(*p);
}

}  // namespace tarnel

// Practice players for the sandbox world: simulated avatars who arrive, walk
// across the safe zone's border, chat, sign up and shoot, and who hear what
// the bot says. Driven by a seed and the clock alone, so a run repeats.
#pragma once

#include <cstdint>
#include <queue>
#include <string>
#include <vector>

#include "host/world/sandbox_world.h"

namespace tarnel {

class PracticeWorld final : public WorldSimulation {
 public:
  explicit PracticeWorld(SandboxWorld& world);

  // n more players, sessions counting up from 1000, arriving over the next
  // few seconds from now_ms.
  void AddPlayers(int n, uint64_t seed, int64_t now_ms);
  // Players that the programs' log-in brings in (0: none).
  void AddAtLogIn(int n, uint64_t seed) { at_login_ = n, login_seed_ = seed; }
  std::size_t PlayerCount() const { return players_.size(); }
  // The teams the world plays in: most players whisper to join one soon
  // after they arrive, the rest leave it to the bot. Without teams nobody
  // asks. Every player whispers "ready" a little after a ready check begins.
  void SetTeams(std::vector<std::string> teams) { teams_ = std::move(teams); }

  void Advance(int64_t now_ms) override;
  void OnSay(const std::string& text) override;
  void OnWhisper(int32_t session, const std::string& text) override;
  void OnTeleport(int32_t session) override;
  void OnLoggedIn() override;
  void OnLoggedOut() override { returning_ = true; }

 private:
  struct Rng {
    uint64_t state;
    uint64_t Next();
    int64_t Between(int64_t lo, int64_t hi);  // inclusive
    bool Chance(int percent) { return Between(1, 100) <= percent; }
  };
  struct Player {
    int32_t session = 0;
    std::string name;
    Rng rng{0};
    bool arrived = false;
    double x = 0, z = 0;
    double targetX = 0, targetZ = 0;
    int64_t lastMove = 0;
    int64_t downUntil = 0;  // fragged: no shooting until then
    int32_t lastTarget = 0;
    std::vector<int32_t> teammates;  // learnt from the bot's refusals
  };
  enum class Action { Arrive, Move, Chat, Shoot, Join, Ready };
  struct Due {
    int64_t at;
    uint64_t order;
    std::size_t player;
    Action action;
    bool operator>(const Due& o) const { return at != o.at ? at > o.at : order > o.order; }
  };

  void Schedule(std::size_t player, Action action, int64_t at);
  void Run(const Due& due);
  void Arrive(Player& p, std::size_t index, int64_t now);
  void Move(Player& p, int64_t now);
  void Chat(Player& p);
  void Shoot(Player& p, int64_t now);
  void WhisperBot(Player& p, const std::string& text);
  void PickTarget(Player& p);
  Player* Find(int32_t session);

  SandboxWorld& world_;
  std::vector<Player> players_;
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due_;
  uint64_t order_ = 0;
  int64_t now_ = 0;
  bool shooting_ = false;  // what the players believe, from the bot's words
  bool returning_ = false;  // logged out since the last log-in
  std::vector<std::string> teams_;
  int at_login_ = 0;
  uint64_t login_seed_ = 1;
};

}  // namespace tarnel

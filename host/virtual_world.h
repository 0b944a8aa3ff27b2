// The sandbox world in virtual time, with practice players on demand: what
// the scenario runner, the tests and the benchmarks run a BotHost on.
#pragma once

#include <cstdint>
#include <memory>

#include "host/virtual_clock.h"
#include "host/world/practice_world.h"
#include "host/world/sandbox_world.h"

namespace tarnel {

class VirtualWorld {
 public:
  VirtualWorld() = default;
  VirtualWorld(const VirtualWorld&) = delete;
  VirtualWorld& operator=(const VirtualWorld&) = delete;
  ~VirtualWorld() { world.SetSimulation(nullptr); }

  // The practice players, made and put into the world on first use.
  PracticeWorld& Practice() {
    if (!practice_) {
      practice_ = std::make_unique<PracticeWorld>(world);
      world.SetSimulation(practice_.get());
    }
    return *practice_;
  }
  std::size_t PracticePlayers() const { return practice_ ? practice_->PlayerCount() : 0; }

  VirtualClock clock;
  SandboxWorld world{clock};

 private:
  std::unique_ptr<PracticeWorld> practice_;
};

}  // namespace tarnel

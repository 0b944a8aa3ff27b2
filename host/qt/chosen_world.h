// The world a program talks to, chosen once from the settings: the built-in
// one with its practice players, or a universe server at the address the
// setting names.
#pragma once

#include <optional>

#include "host/world/clock.h"
#include "host/world/network_world.h"
#include "host/world/practice_world.h"
#include "host/world/sandbox_world.h"
#include "match/ports/settings.h"

namespace tarnel {

class ChosenWorld {
 public:
  ChosenWorld(const Settings& settings, const Clock& clock);
  // Outlives everything that talks to it.
  ~ChosenWorld();
  ChosenWorld(const ChosenWorld&) = delete;
  ChosenWorld& operator=(const ChosenWorld&) = delete;

  WorldSdk& sdk() { return *world_; }

 private:
  std::optional<SandboxWorld> sandbox_;
  std::optional<PracticeWorld> practice_;
  std::optional<NetworkWorld> network_;
  WorldSdk* world_ = nullptr;
};

}  // namespace tarnel

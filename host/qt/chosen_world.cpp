/*
 * Builds either the sandbox with its practice players or the network world, and points world_ at
 * it.
 */
#include "host/qt/chosen_world.h"

#include <cstdint>

namespace tarnel {

ChosenWorld::ChosenWorld(const Settings& settings, const Clock& clock) {
  if (settings.universeHost == kSandboxHost) {
    sandbox_.emplace(clock);
    practice_.emplace(*sandbox_);
    practice_->SetTeams(settings.teams);
    practice_->AddAtLogIn(settings.practicePlayers, static_cast<uint64_t>(settings.practiceSeed));
    sandbox_->SetSimulation(&*practice_);
    world_ = &*sandbox_;
  } else {
    world_ = &network_.emplace();
  }
}

ChosenWorld::~ChosenWorld() {
  // Members die in reverse order, practice_ before sandbox_, so the sandbox lets go of it first.
  if (sandbox_) sandbox_->SetSimulation(nullptr);
}

}  // namespace tarnel

// A world seen through a window that hears what the bot itself says and
// whispers: each Say or Whisper is told to the listeners once the world
// behind has taken it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "host/world/pass_through_world.h"

namespace tarnel {

struct SpokenWords {
  bool whisper = false;
  int32_t session = 0;  // whom a whisper went to
  std::string text;
  int result = 0;       // what the world answered
};

class SpokenWorld final : public PassThroughWorld {
 public:
  using Listener = std::function<void(const SpokenWords&)>;

  explicit SpokenWorld(WorldSdk& world) : PassThroughWorld(world) {}

  int Listen(Listener listener);
  void Unlisten(int id);

  int Say(const std::string& text) override;
  int Whisper(int32_t session, const std::string& text) override;

 private:
  void Tell(const SpokenWords& words);

  std::map<int, Listener> listeners_;
  int next_id_ = 1;
};

}  // namespace tarnel

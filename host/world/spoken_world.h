// A world seen through a window that hears what the bot itself says and
// whispers: every call passes to the world behind it unchanged, and each
// Say or Whisper is told to the listeners once the world has taken it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "host/world/world_sdk.h"

namespace tarnel {

struct SpokenWords {
  bool whisper = false;
  int32_t session = 0;  // whom a whisper went to
  std::string text;
  int result = 0;       // what the world answered
};

class SpokenWorld final : public WorldSdk {
 public:
  using Listener = std::function<void(const SpokenWords&)>;

  explicit SpokenWorld(WorldSdk& world) : world_(world) {}

  int Listen(Listener listener);
  void Unlisten(int id);

  int Init(int build) override { return world_.Init(build); }
  int Create(const std::string& host, int port) override { return world_.Create(host, port); }
  int Login() override { return world_.Login(); }
  int Enter(const std::string& world) override { return world_.Enter(world); }
  int StateChange() override { return world_.StateChange(); }
  int SessionGet() override { return world_.SessionGet(); }
  int Exit() override { return world_.Exit(); }
  int Destroy() override { return world_.Destroy(); }
  int Wait(int milliseconds) override { return world_.Wait(milliseconds); }

  int32_t IntGet(int attribute) override { return world_.IntGet(attribute); }
  std::string StringGet(int attribute) override { return world_.StringGet(attribute); }
  bool BoolGet(int attribute) override { return world_.BoolGet(attribute); }
  int IntSet(int attribute, int32_t value) override { return world_.IntSet(attribute, value); }
  int StringSet(int attribute, const std::string& value) override {
    return world_.StringSet(attribute, value);
  }
  int BoolSet(int attribute, bool value) override { return world_.BoolSet(attribute, value); }

  int Say(const std::string& text) override;
  int Whisper(int32_t session, const std::string& text) override;
  int Teleport(int32_t session) override { return world_.Teleport(session); }
  int EventSet(int code) override { return world_.EventSet(code); }
  int CallbackSet(int code) override { return world_.CallbackSet(code); }

  void Bind(WorldEvent event, Handler handler) override { world_.Bind(event, std::move(handler)); }
  void BindStatus(StatusHandler handler) override { world_.BindStatus(std::move(handler)); }
  void BindArrival(Handler handler) override { world_.BindArrival(std::move(handler)); }
  bool NamesAuthenticated() const override { return world_.NamesAuthenticated(); }

 private:
  void Tell(const SpokenWords& words);

  WorldSdk& world_;
  std::map<int, Listener> listeners_;
  int next_id_ = 1;
};

}  // namespace tarnel

// A window onto a world: every call passes to the world behind it
// unchanged. The windows (the bot's own words, the runner's transcript)
// override only what they watch, so a hook the seam gains reaches the world
// behind each of them without being passed on by hand.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "host/world/world_sdk.h"

namespace tarnel {

// Keeps no state beyond a reference to the inner world, so windows can be stacked: a call enters
// the outermost one, falls through each inner_ in turn, and the return value comes back the same
// way. A subclass overrides a call to watch or change it, and passes it on through inner_ itself.
// A hook added to WorldSdk needs its forward here: if the base class gives it a default body,
// leaving it out still compiles, and the call then stops at the window.
class PassThroughWorld : public WorldSdk {
 public:
  // Stores the reference without owning it, so the world behind must outlive the window.
  explicit PassThroughWorld(WorldSdk& inner) : inner_(inner) {}

  int Init(int build) override { return inner_.Init(build); }
  int Create(const std::string& host, int port) override { return inner_.Create(host, port); }
  int Login() override { return inner_.Login(); }
  int Enter(const std::string& world) override { return inner_.Enter(world); }
  int StateChange() override { return inner_.StateChange(); }
  int SessionGet() override { return inner_.SessionGet(); }
  int Exit() override { return inner_.Exit(); }
  int Destroy() override { return inner_.Destroy(); }
  int Wait(int milliseconds) override { return inner_.Wait(milliseconds); }

  int32_t IntGet(int attribute) override { return inner_.IntGet(attribute); }
  std::string StringGet(int attribute) override { return inner_.StringGet(attribute); }
  bool BoolGet(int attribute) override { return inner_.BoolGet(attribute); }
  int IntSet(int attribute, int32_t value) override { return inner_.IntSet(attribute, value); }
  int StringSet(int attribute, const std::string& value) override {
    return inner_.StringSet(attribute, value);
  }
  int BoolSet(int attribute, bool value) override { return inner_.BoolSet(attribute, value); }

  int Say(const std::string& text) override { return inner_.Say(text); }
  int Whisper(int32_t session, const std::string& text) override {
    return inner_.Whisper(session, text);
  }
  int Teleport(int32_t session) override { return inner_.Teleport(session); }
  int EventSet(int code) override { return inner_.EventSet(code); }
  int CallbackSet(int code) override { return inner_.CallbackSet(code); }

  // The handler is bound on the inner world, which then calls it directly: events do not travel
  // back through the window. A subclass that wants to see them has to wrap the handler before
  // passing it on.
  void Bind(WorldEvent event, Handler handler) override { inner_.Bind(event, std::move(handler)); }
  void BindEvent(WorldEvent event, EventHandler handler) override {
    inner_.BindEvent(event, std::move(handler));
  }
  void BindStatus(StatusHandler handler) override { inner_.BindStatus(std::move(handler)); }
  void BindArrival(Handler handler) override { inner_.BindArrival(std::move(handler)); }
  bool NamesAuthenticated() const override { return inner_.NamesAuthenticated(); }
  uint64_t BoardLink() const override { return inner_.BoardLink(); }
  int ShowBoard(const WorldBoard& board) override { return inner_.ShowBoard(board); }
  void ShowTeams(const TeamReport& report) override { inner_.ShowTeams(report); }

 protected:
  // Protected so that an override can do its own work and still reach the world behind.
  WorldSdk& inner_;
};

}  // namespace tarnel

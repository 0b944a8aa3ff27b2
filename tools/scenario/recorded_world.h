// A world the runner does not own (the network world), seen through the
// seam: every call the program makes is recorded in the form the sandbox
// records its own, and the values the bot's side holds are kept for
// `show attr`. Waiting and binding pass through unrecorded; an event handed
// over typed shows the reads that taking it from the attributes would make.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "host/world/clock.h"
#include "host/world/pass_through_world.h"
#include "host/world/sandbox_world.h"

namespace tarnel::scenario {

class RecordedWorld final : public PassThroughWorld {
 public:
  RecordedWorld(WorldSdk& inner, const Clock& clock, std::function<void(const SdkCall&)> recorder)
      : PassThroughWorld(inner), clock_(clock), recorder_(std::move(recorder)) {}

  int Init(int build) override;
  int Create(const std::string& host, int port) override;
  int Login() override;
  int Enter(const std::string& world) override;
  int StateChange() override;
  int SessionGet() override;
  int Exit() override;
  int Destroy() override;
  int32_t IntGet(int attribute) override;
  std::string StringGet(int attribute) override;
  bool BoolGet(int attribute) override;
  int IntSet(int attribute, int32_t value) override;
  int StringSet(int attribute, const std::string& value) override;
  int BoolSet(int attribute, bool value) override;
  int Say(const std::string& text) override;
  int Whisper(int32_t session, const std::string& text) override;
  int Teleport(int32_t session) override;
  int EventSet(int code) override;
  int CallbackSet(int code) override;
  // A typed event is recorded as the reads the bot would have made of it.
  void BindEvent(WorldEvent event, EventHandler handler) override;

  // What an event set on the bot's side, as the world delivers it.
  void Hold(const AttributeAssignment& assignment) { held_[assignment.attribute] = assignment.value; }
  // Unset: 0, as the sandbox shows an attribute nobody set.
  AttributeValue Held(int attribute) const;

 private:
  void Record(const char* operation, std::string rendered, bool is_read = false);
  void RecordReads(const AnyWorldEvent& event);

  const Clock& clock_;
  std::function<void(const SdkCall&)> recorder_;
  std::map<int, AttributeValue> held_;
};

// `Chat 223="hi" 207="Ann" 251=0 222=1234`: an event as the `event` command
// writes it, attributes by number.
std::string RenderEvent(const std::string& name, const std::vector<AttributeAssignment>& assignments);

}  // namespace tarnel::scenario

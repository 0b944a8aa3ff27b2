// The built-in world: an in-process implementation of the seam with an
// attribute store, programmable results, a queue of raised events that Wait
// delivers, and a record of every call.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <string_view>
#include <variant>
#include <vector>

#include "host/world/clock.h"
#include "host/world/world_sdk.h"

namespace tarnel {

// One call the program made, with its arguments already rendered as the
// transcript shows them: `Say("Open Fire!")`, `IntSet(292, 1500)`.
struct SdkCall {
  int64_t timeMs = 0;
  std::string operation;  // "Say"
  std::string rendered;   // "Say(\"Open Fire!\")"; reads add ` -> result`
  bool isRead = false;    // IntGet, StringGet, BoolGet
};

// Something inside the world that acts at each Wait (the practice players).
class WorldSimulation {
 public:
  virtual ~WorldSimulation() = default;
  // Called at the start of every Wait with the current time; may raise events.
  virtual void Advance(int64_t now_ms) = 0;
  // Hears what the bot does in the world.
  virtual void OnSay(const std::string&) {}
  virtual void OnWhisper(int32_t, const std::string&) {}
  virtual void OnTeleport(int32_t) {}
  // The bot is in the world after a log-in, and out of it after Exit.
  virtual void OnLoggedIn() {}
  virtual void OnLoggedOut() {}
};

class SandboxWorld final : public WorldSdk {
 public:
  explicit SandboxWorld(const Clock& clock);

  // --- WorldSdk
  int Init(int build) override;
  int Create(const std::string& host, int port) override;
  int Login() override;
  int Enter(const std::string& world) override;
  int StateChange() override;
  int SessionGet() override;
  int Exit() override;
  int Destroy() override;
  int Wait(int milliseconds) override;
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
  void Bind(WorldEvent event, Handler handler) override;

  // --- The world's own side, unrecorded
  void Set(const AttributeAssignment& assignment);
  AttributeValue Get(int attribute) const;  // unset: 0, false or "" by the kind last set
  bool IsSet(int attribute) const;
  // The event waits for the next Wait, which applies its assignments first.
  void Raise(WorldEvent event, std::vector<AttributeAssignment> assignments = {});
  std::size_t PendingEvents() const { return queue_.size(); }
  // From now on the named operation returns value; false for an unknown name
  // or one whose result is an attribute (the reads).
  bool SetResult(const std::string& operation, int value);
  // The operations SetResult takes, in the seam's order.
  static const std::vector<std::string_view>& ResultOperations();
  // Every call is passed here as it is made (reads included).
  void SetRecorder(std::function<void(const SdkCall&)> recorder) { recorder_ = std::move(recorder); }
  void SetSimulation(WorldSimulation* simulation) { simulation_ = simulation; }
  bool EventEnabled(int code) const;
  // After Exit the bot is out of the world until a log-in: what is raised
  // meanwhile is not delivered, and the world hears nothing from it.
  bool Away() const { return away_; }

 private:
  struct Pending {
    WorldEvent event;
    std::vector<AttributeAssignment> assignments;
  };
  int Result(const char* operation) const;
  void Record(const char* operation, std::string rendered, bool is_read = false);

  const Clock& clock_;
  std::map<int, int32_t> ints_;
  std::map<int, bool> bools_;
  std::map<int, std::string> strings_;
  std::map<std::string, int> results_;
  std::deque<Pending> queue_;
  Handler handlers_[kWorldEventCount];
  std::vector<bool> enabled_codes_;
  std::function<void(const SdkCall&)> recorder_;
  WorldSimulation* simulation_ = nullptr;
  bool delivering_ = false;
  bool away_ = false;
};

// Renders a text as the transcript shows it: in double quotes with \\ \" \r \n \t,
// and \xHH (lowercase) for every other control character.
std::string QuoteText(const std::string& text);
// The same escapes for control characters alone, for text outside quotes.
std::string EscapeControls(std::string_view text);

// One argument or result as the transcript shows it: integers in decimal,
// `true` or `false`, texts quoted.
template <class T>
std::string RenderArg(const T& value) {
  if constexpr (std::is_same_v<T, bool>) return value ? "true" : "false";
  else if constexpr (std::is_integral_v<T>) return std::to_string(value);
  else return QuoteText(value);
}

// A call as the transcript shows it: `Say("Open Fire!")`, `IntSet(292, 1500)`.
// Every world that records its calls renders them here.
template <class... Args>
std::string RenderCall(const char* name, const Args&... args) {
  std::string out = std::string(name) + "(";
  [[maybe_unused]] const char* separator = "";  // unread for a call without arguments
  ((out += separator, out += RenderArg(args), separator = ", "), ...);
  return out + ")";
}

}  // namespace tarnel

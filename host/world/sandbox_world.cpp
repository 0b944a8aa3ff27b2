/*
 * Plays the world inside the process: the calls here are passed to the recorder as text and answer
 * with the code set for them, or 0. Raised events wait in a queue until Wait, which first lets the
 * simulation catch up with the clock, then copies each event's values into the attribute maps and
 * runs its handler, which can read them through the getters. Exit and StateChange switch away_;
 * while it is set, the bot's words and teleports do not reach the simulation and Wait drops the
 * events it finds.
 */
#include "host/world/sandbox_world.h"

#include <utility>

namespace tarnel {
namespace {

// Together with IsBoolAttribute this gives Get the type of an attribute that has no value yet. One
// missing from both reads as the integer 0.
bool IsStringAttribute(int a) {
  switch (a) {
    case attr::kBotName: case attr::kPrivilegePassword: case attr::kApplicationName:
    case attr::kAvatarName: case attr::kChatMessage: case attr::kSafeAreaText:
    case attr::kSignUpText: case attr::kTeleportWorld: case attr::kConsoleMessage:
      return true;
    default:
      return false;
  }
}

bool IsBoolAttribute(int a) {
  return a == attr::kTeleportWarp || a == attr::kConsoleBold || a == attr::kConsoleItalic;
}


}  // namespace

// The names must match those the methods pass to Result, because SetResult refuses any other.
const std::vector<std::string_view>& SandboxWorld::ResultOperations() {
  static const std::vector<std::string_view> operations = {
      "Init", "Create",  "Login",   "Enter",    "StateChange", "SessionGet",
      "Exit", "Destroy", "Wait",    "IntSet",   "StringSet",   "BoolSet",
      "Say",  "Whisper", "Teleport", "EventSet", "CallbackSet"};
  return operations;
}

namespace {

void AppendEscaped(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  // char may be signed; without the cast a UTF-8 byte such as 0xC3 would be negative and be taken
  // for a control character.
  const auto u = static_cast<unsigned char>(c);
  // Other control characters would act on a terminal.
  if (u < 0x20 || u == 0x7F) {
    out += "\\x";
    out += kHex[u >> 4];
    out += kHex[u & 0xF];
  } else {
    out += c;
  }
}

}  // namespace

std::string QuoteText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // The backslash is doubled too, so that a typed backslash and n stay distinct from an escaped
    // line break.
    if (c == '\\' || c == '"') out += '\\';
    AppendEscaped(out, c);
  }
  out += '"';
  return out;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  for (char c : text) AppendEscaped(out, c);
  return out;
}

SandboxWorld::SandboxWorld(const Clock& clock) : clock_(clock), enabled_codes_(128, false) {}

int SandboxWorld::Result(const char* operation) const {
  auto it = results_.find(operation);
  return it == results_.end() ? 0 : it->second;
}

void SandboxWorld::Record(const char* operation, std::string rendered, bool is_read) {
  if (recorder_) recorder_(SdkCall{clock_.NowMs(), operation, std::move(rendered), is_read});
}

bool SandboxWorld::SetResult(const std::string& operation, int value) {
  for (std::string_view op : ResultOperations()) {
    if (operation == op) {
      results_[operation] = value;
      return true;
    }
  }
  return false;
}

int SandboxWorld::Init(int build) {
  Record("Init", RenderCall("Init", build));
  return Result("Init");
}
int SandboxWorld::Create(const std::string& host, int port) {
  Record("Create", RenderCall("Create", host, port));
  return Result("Create");
}
int SandboxWorld::Login() {
  Record("Login", RenderCall("Login"));
  return Result("Login");
}
int SandboxWorld::Enter(const std::string& world) {
  Record("Enter", RenderCall("Enter", world));
  return Result("Enter");
}
int SandboxWorld::StateChange() {
  Record("StateChange", RenderCall("StateChange"));
  const int rc = Result("StateChange");
  // The log-in takes effect here, not in Login or Enter, and only when the code is 0. What the
  // simulation raises now stays queued until Wait delivers it.
  if (rc == 0) {
    away_ = false;
    if (simulation_) simulation_->OnLoggedIn();
  }
  return rc;
}
int SandboxWorld::SessionGet() {
  Record("SessionGet", RenderCall("SessionGet"));
  return Result("SessionGet");
}
int SandboxWorld::Exit() {
  Record("Exit", RenderCall("Exit"));
  const int rc = Result("Exit");
  // A second Exit is recorded but not told to the simulation, and a failed one leaves the bot in
  // the world.
  if (rc == 0 && !away_) {
    away_ = true;
    if (simulation_) simulation_->OnLoggedOut();
  }
  return rc;
}
int SandboxWorld::Destroy() {
  Record("Destroy", RenderCall("Destroy"));
  return Result("Destroy");
}

// The time is ignored: this delivers what is due and returns without sleeping.
int SandboxWorld::Wait(int) {
  // Events are delivered one at a time, never from inside a handler.
  if (delivering_) return Result("Wait");
  delivering_ = true;
  if (simulation_) simulation_->Advance(clock_.NowMs());
  // Checked afresh each round, so events that a handler raises are delivered in this same Wait.
  while (!queue_.empty()) {
    Pending next = std::move(queue_.front());
    queue_.pop_front();
    // Tested for each event, because a handler may call Exit; the rest of the queue is then
    // dropped, not kept for the next log-in.
    if (away_) continue;
    for (const AttributeAssignment& a : next.assignments) Set(a);
    const Handler& handler = handlers_[static_cast<int>(next.event)];
    if (handler) handler();
  }
  delivering_ = false;
  return Result("Wait");
}

// Each type has its own map, so an attribute set only as a string reads 0 here.
int32_t SandboxWorld::IntGet(int attribute) {
  auto it = ints_.find(attribute);
  const int32_t v = it == ints_.end() ? 0 : it->second;
  Record("IntGet", RenderCall("IntGet", attribute) + " -> " + RenderArg(v), true);
  return v;
}
std::string SandboxWorld::StringGet(int attribute) {
  auto it = strings_.find(attribute);
  std::string v = it == strings_.end() ? std::string() : it->second;
  Record("StringGet", RenderCall("StringGet", attribute) + " -> " + RenderArg(v), true);
  return v;
}
bool SandboxWorld::BoolGet(int attribute) {
  auto it = bools_.find(attribute);
  const bool v = it != bools_.end() && it->second;
  Record("BoolGet", RenderCall("BoolGet", attribute) + " -> " + RenderArg(v), true);
  return v;
}

// Stored even when the code set for IntSet reports a failure; StringSet and BoolSet do the same.
int SandboxWorld::IntSet(int attribute, int32_t value) {
  Record("IntSet", RenderCall("IntSet", attribute, value));
  ints_[attribute] = value;
  return Result("IntSet");
}
int SandboxWorld::StringSet(int attribute, const std::string& value) {
  Record("StringSet", RenderCall("StringSet", attribute, value));
  strings_[attribute] = value;
  return Result("StringSet");
}
int SandboxWorld::BoolSet(int attribute, bool value) {
  Record("BoolSet", RenderCall("BoolSet", attribute, value));
  bools_[attribute] = value;
  return Result("BoolSet");
}

int SandboxWorld::Say(const std::string& text) {
  Record("Say", RenderCall("Say", text));
  if (simulation_ && !away_) simulation_->OnSay(text);
  return Result("Say");
}
int SandboxWorld::Whisper(int32_t session, const std::string& text) {
  Record("Whisper", RenderCall("Whisper", session, text));
  if (simulation_ && !away_) simulation_->OnWhisper(session, text);
  return Result("Whisper");
}
int SandboxWorld::Teleport(int32_t session) {
  Record("Teleport", RenderCall("Teleport", session));
  if (simulation_ && !away_) simulation_->OnTeleport(session);
  return Result("Teleport");
}
int SandboxWorld::EventSet(int code) {
  Record("EventSet", RenderCall("EventSet", code));
  // A code outside 0 to 127 is recorded but not remembered. CallbackSet marks the same table.
  if (code >= 0 && code < static_cast<int>(enabled_codes_.size())) enabled_codes_[code] = true;
  return Result("EventSet");
}
int SandboxWorld::CallbackSet(int code) {
  Record("CallbackSet", RenderCall("CallbackSet", code));
  if (code >= 0 && code < static_cast<int>(enabled_codes_.size())) enabled_codes_[code] = true;
  return Result("CallbackSet");
}

void SandboxWorld::Bind(WorldEvent event, Handler handler) {
  handlers_[static_cast<int>(event)] = std::move(handler);
}

bool SandboxWorld::EventEnabled(int code) const {
  return code >= 0 && code < static_cast<int>(enabled_codes_.size()) && enabled_codes_[code];
}

void SandboxWorld::Set(const AttributeAssignment& a) {
  if (const auto* i = std::get_if<int32_t>(&a.value)) {
    ints_[a.attribute] = *i;
  } else if (const auto* b = std::get_if<bool>(&a.value)) {
    bools_[a.attribute] = *b;
  } else {
    strings_[a.attribute] = std::get<std::string>(a.value);
  }
}

bool SandboxWorld::IsSet(int attribute) const {
  return ints_.count(attribute) || bools_.count(attribute) || strings_.count(attribute);
}

// Unlike the getters this records nothing, so the simulation's reads stay out of the record. With
// values in several maps the string wins, then the bool.
AttributeValue SandboxWorld::Get(int attribute) const {
  if (auto it = strings_.find(attribute); it != strings_.end()) return it->second;
  if (auto it = bools_.find(attribute); it != bools_.end()) return it->second;
  if (auto it = ints_.find(attribute); it != ints_.end()) return it->second;
  if (IsStringAttribute(attribute)) return std::string();
  if (IsBoolAttribute(attribute)) return false;
  return int32_t{0};
}

void SandboxWorld::Raise(WorldEvent event, std::vector<AttributeAssignment> assignments) {
  // The values travel with the event and are set only at its delivery; two position events queued
  // together would otherwise both show the second's.
  queue_.push_back(Pending{event, std::move(assignments)});
}

}  // namespace tarnel

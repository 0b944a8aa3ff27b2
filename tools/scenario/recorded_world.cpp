#include "tools/scenario/recorded_world.h"

namespace tarnel::scenario {
namespace {

std::string Int(int64_t v) { return std::to_string(v); }
std::string Bool(bool b) { return b ? "true" : "false"; }

std::string Value(const AttributeValue& v) {
  if (const auto* i = std::get_if<int32_t>(&v)) return Int(*i);
  if (const auto* b = std::get_if<bool>(&v)) return Bool(*b);
  return QuoteText(std::get<std::string>(v));
}

}  // namespace

void RecordedWorld::Record(const char* operation, std::string rendered, bool is_read) {
  if (recorder_) recorder_(SdkCall{clock_.NowMs(), operation, std::move(rendered), is_read});
}

AttributeValue RecordedWorld::Held(int attribute) const {
  const auto it = held_.find(attribute);
  return it == held_.end() ? AttributeValue{int32_t{0}} : it->second;
}

int RecordedWorld::Init(int build) {
  Record("Init", "Init(" + Int(build) + ")");
  return inner_.Init(build);
}
int RecordedWorld::Create(const std::string& host, int port) {
  Record("Create", "Create(" + QuoteText(host) + ", " + Int(port) + ")");
  return inner_.Create(host, port);
}
int RecordedWorld::Login() {
  Record("Login", "Login()");
  return inner_.Login();
}
int RecordedWorld::Enter(const std::string& world) {
  Record("Enter", "Enter(" + QuoteText(world) + ")");
  return inner_.Enter(world);
}
int RecordedWorld::StateChange() {
  Record("StateChange", "StateChange()");
  return inner_.StateChange();
}
int RecordedWorld::SessionGet() {
  Record("SessionGet", "SessionGet()");
  return inner_.SessionGet();
}
int RecordedWorld::Exit() {
  Record("Exit", "Exit()");
  return inner_.Exit();
}
int RecordedWorld::Destroy() {
  Record("Destroy", "Destroy()");
  return inner_.Destroy();
}
int32_t RecordedWorld::IntGet(int attribute) {
  const int32_t v = inner_.IntGet(attribute);
  Record("IntGet", "IntGet(" + Int(attribute) + ") -> " + Int(v), true);
  return v;
}
std::string RecordedWorld::StringGet(int attribute) {
  std::string v = inner_.StringGet(attribute);
  Record("StringGet", "StringGet(" + Int(attribute) + ") -> " + QuoteText(v), true);
  return v;
}
bool RecordedWorld::BoolGet(int attribute) {
  const bool v = inner_.BoolGet(attribute);
  Record("BoolGet", "BoolGet(" + Int(attribute) + ") -> " + Bool(v), true);
  return v;
}
int RecordedWorld::IntSet(int attribute, int32_t value) {
  Record("IntSet", "IntSet(" + Int(attribute) + ", " + Int(value) + ")");
  held_[attribute] = value;
  return inner_.IntSet(attribute, value);
}
int RecordedWorld::StringSet(int attribute, const std::string& value) {
  Record("StringSet", "StringSet(" + Int(attribute) + ", " + QuoteText(value) + ")");
  held_[attribute] = value;
  return inner_.StringSet(attribute, value);
}
int RecordedWorld::BoolSet(int attribute, bool value) {
  Record("BoolSet", "BoolSet(" + Int(attribute) + ", " + Bool(value) + ")");
  held_[attribute] = value;
  return inner_.BoolSet(attribute, value);
}
int RecordedWorld::Say(const std::string& text) {
  Record("Say", "Say(" + QuoteText(text) + ")");
  return inner_.Say(text);
}
int RecordedWorld::Whisper(int32_t session, const std::string& text) {
  Record("Whisper", "Whisper(" + Int(session) + ", " + QuoteText(text) + ")");
  return inner_.Whisper(session, text);
}
int RecordedWorld::Teleport(int32_t session) {
  Record("Teleport", "Teleport(" + Int(session) + ")");
  return inner_.Teleport(session);
}
int RecordedWorld::EventSet(int code) {
  Record("EventSet", "EventSet(" + Int(code) + ")");
  return inner_.EventSet(code);
}
int RecordedWorld::CallbackSet(int code) {
  Record("CallbackSet", "CallbackSet(" + Int(code) + ")");
  return inner_.CallbackSet(code);
}

std::string RenderEvent(const std::string& name, const std::vector<AttributeAssignment>& assignments) {
  std::string out = name;
  for (const AttributeAssignment& a : assignments) out += ' ' + Int(a.attribute) + '=' + Value(a.value);
  return out;
}

}  // namespace tarnel::scenario

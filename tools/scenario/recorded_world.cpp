/*
 * Puts a recorder in front of an inner world: the calls overridden here are rendered as text,
 * stamped with the clock's time, given to the recorder and forwarded with their arguments and
 * results unchanged. Calls that act are recorded before the inner world runs, while the attribute
 * getters are recorded after it, since their line ends in the value read. The setters also fill a
 * map that Held reads back. Events pass through a wrapped handler, which records the matching
 * reads before the program's own handler runs.
 */
#include "tools/scenario/recorded_world.h"

#include <type_traits>
#include <variant>

namespace tarnel::scenario {
namespace {

std::string Value(const AttributeValue& v) {
  return std::visit([](const auto& x) { return RenderArg(x); }, v);
}

}  // namespace

// With an empty recorder nothing is recorded and the calls still go through. The clock is read
// here, so a getter's stamp is taken after the inner world has answered.
void RecordedWorld::Record(const char* operation, std::string rendered, bool is_read) {
  if (recorder_) recorder_(SdkCall{clock_.NowMs(), operation, std::move(rendered), is_read});
}

// Uses find, not operator[], so asking for an unset attribute adds no entry. The fallback is an
// int32_t whatever type the attribute would take when set.
AttributeValue RecordedWorld::Held(int attribute) const {
  const auto it = held_.find(attribute);
  return it == held_.end() ? AttributeValue{int32_t{0}} : it->second;
}

// Recording first means that anything recorded while the inner call runs comes after the call
// itself in the transcript. The other calls that act keep the same order.
int RecordedWorld::Init(int build) {
  Record("Init", RenderCall("Init", build));
  return inner_.Init(build);
}
int RecordedWorld::Create(const std::string& host, int port) {
  Record("Create", RenderCall("Create", host, port));
  return inner_.Create(host, port);
}
int RecordedWorld::Login() {
  Record("Login", RenderCall("Login"));
  return inner_.Login();
}
int RecordedWorld::Enter(const std::string& world) {
  Record("Enter", RenderCall("Enter", world));
  return inner_.Enter(world);
}
int RecordedWorld::StateChange() {
  Record("StateChange", RenderCall("StateChange"));
  return inner_.StateChange();
}
int RecordedWorld::SessionGet() {
  Record("SessionGet", RenderCall("SessionGet"));
  return inner_.SessionGet();
}
int RecordedWorld::Exit() {
  Record("Exit", RenderCall("Exit"));
  return inner_.Exit();
}
int RecordedWorld::Destroy() {
  Record("Destroy", RenderCall("Destroy"));
  return inner_.Destroy();
}
int32_t RecordedWorld::IntGet(int attribute) {
  const int32_t v = inner_.IntGet(attribute);
  Record("IntGet", RenderCall("IntGet", attribute) + " -> " + RenderArg(v), true);
  return v;
}
std::string RecordedWorld::StringGet(int attribute) {
  std::string v = inner_.StringGet(attribute);
  Record("StringGet", RenderCall("StringGet", attribute) + " -> " + RenderArg(v), true);
  return v;
}
bool RecordedWorld::BoolGet(int attribute) {
  const bool v = inner_.BoolGet(attribute);
  Record("BoolGet", RenderCall("BoolGet", attribute) + " -> " + RenderArg(v), true);
  return v;
}
int RecordedWorld::IntSet(int attribute, int32_t value) {
  Record("IntSet", RenderCall("IntSet", attribute, value));
  // Held whatever status the inner world returns, so the map shows what the program asked for.
  held_[attribute] = value;
  return inner_.IntSet(attribute, value);
}
int RecordedWorld::StringSet(int attribute, const std::string& value) {
  Record("StringSet", RenderCall("StringSet", attribute, value));
  held_[attribute] = value;
  return inner_.StringSet(attribute, value);
}
int RecordedWorld::BoolSet(int attribute, bool value) {
  Record("BoolSet", RenderCall("BoolSet", attribute, value));
  held_[attribute] = value;
  return inner_.BoolSet(attribute, value);
}
int RecordedWorld::Say(const std::string& text) {
  Record("Say", RenderCall("Say", text));
  return inner_.Say(text);
}
int RecordedWorld::Whisper(int32_t session, const std::string& text) {
  Record("Whisper", RenderCall("Whisper", session, text));
  return inner_.Whisper(session, text);
}
int RecordedWorld::Teleport(int32_t session) {
  Record("Teleport", RenderCall("Teleport", session));
  return inner_.Teleport(session);
}
int RecordedWorld::EventSet(int code) {
  Record("EventSet", RenderCall("EventSet", code));
  return inner_.EventSet(code);
}
int RecordedWorld::CallbackSet(int code) {
  Record("CallbackSet", RenderCall("CallbackSet", code));
  return inner_.CallbackSet(code);
}

void RecordedWorld::RecordReads(const AnyWorldEvent& event) {
  std::visit(
      [this](const auto& e) {
        // The visited type arrives as a const reference; decay_t strips that so the event type
        // itself selects its list of fields.
        ForEachRead<std::decay_t<decltype(e)>>([&](const auto& field) {
          const auto& value = e.*field.member;
          using Value = std::decay_t<decltype(value)>;
          // The member's type picks the getter: an int32_t field is recorded as IntGet, a bool as
          // BoolGet and any other type as StringGet.
          const char* op = std::is_same_v<Value, int32_t> ? "IntGet"
                           : std::is_same_v<Value, bool>  ? "BoolGet"
                                                          : "StringGet";
          Record(op, RenderCall(op, field.attribute) + " -> " + RenderArg(value), true);
        });
      },
      event);
}

void RecordedWorld::BindEvent(WorldEvent event, EventHandler handler) {
  // An empty handler is passed on as null. Wrapped, it would look like a real handler to the inner
  // world and fail when called.
  if (!handler) return inner_.BindEvent(event, nullptr);
  // The wrapper keeps a pointer to this object, which must therefore outlive the binding.
  inner_.BindEvent(event, [this, handler = std::move(handler)](const AnyWorldEvent& e) {
    RecordReads(e);
    handler(e);
  });
}

// Keeps the assignments in the order given, duplicates included; without assignments the result is
// the bare name.
std::string RenderEvent(const std::string& name, const std::vector<AttributeAssignment>& assignments) {
  std::string out = name;
  for (const AttributeAssignment& a : assignments) out += ' ' + std::to_string(a.attribute) + '=' + Value(a.value);
  return out;
}

}  // namespace tarnel::scenario

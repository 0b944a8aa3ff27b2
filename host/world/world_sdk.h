// The seam to the world: the operations, numbered attributes and events that
// the referee relies on. Everything that talks to a world goes through here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "host/world/world_board.h"

namespace tarnel {

// Numbered attributes, by the number the world uses.
namespace attr {
inline constexpr int kBotName = 0;
inline constexpr int kCitizenNumber = 2;
inline constexpr int kPrivilegePassword = 3;
inline constexpr int kApplicationName = 6;
inline constexpr int kMyX = 198;  // west-east
inline constexpr int kMyY = 199;  // altitude
inline constexpr int kMyZ = 200;  // north-south
inline constexpr int kMyYaw = 201;
inline constexpr int kMyType = 203;  // avatar number
inline constexpr int kAvatarSession = 206;
inline constexpr int kAvatarName = 207;
inline constexpr int kAvatarX = 208;
inline constexpr int kAvatarZ = 210;
inline constexpr int kChatSession = 222;
inline constexpr int kChatMessage = 223;
inline constexpr int kSafeAreaText = 239;
inline constexpr int kSignUpText = 240;
inline constexpr int kChatType = 251;
inline constexpr int kClickedSession = 285;
inline constexpr int kTeleportWorld = 291;
inline constexpr int kTeleportX = 292;
inline constexpr int kTeleportY = 293;
inline constexpr int kTeleportZ = 294;
inline constexpr int kTeleportYaw = 295;
inline constexpr int kTeleportWarp = 296;
inline constexpr int kConsoleRed = 329;
inline constexpr int kConsoleGreen = 330;
inline constexpr int kConsoleBlue = 331;
inline constexpr int kConsoleBold = 332;
inline constexpr int kConsoleItalic = 333;
inline constexpr int kConsoleMessage = 334;
}  // namespace attr

// The events a world raises, delivered only from inside Wait.
enum class WorldEvent {
  AvatarAdd,
  AvatarChange,
  Chat,
  SignUpTrigger,
  AvatarClick,
  ConsoleMessage,
  SafeAreaTrigger,
};
inline constexpr int kWorldEventCount = 7;

std::string_view WorldEventName(WorldEvent event);
// False when the name is none of the seven.
bool WorldEventFromName(std::string_view name, WorldEvent* event);

// Codes given to EventSet and CallbackSet. Each turns on one kind of report.
namespace event_code {
inline constexpr int kAvatarAdd = 0;
inline constexpr int kAvatarChange = 1;
inline constexpr int kAvatarDelete = 2;  // departures: rows are kept, so unhandled
inline constexpr int kChat = 6;
inline constexpr int kAvatarClick = 18;
inline constexpr int kConsoleMessage = 20;
inline constexpr int kSignUpTrigger = 29;
inline constexpr int kSafeAreaTrigger = 38;
inline constexpr int kCallbackWorldResult = 42;  // CallbackSet: outcome of Enter
}  // namespace event_code

// A value of a numbered attribute, and one attribute set to one.
using AttributeValue = std::variant<int32_t, bool, std::string>;

struct AttributeAssignment {
  int attribute = 0;
  AttributeValue value;
};

// Fixed values of the connection.
inline constexpr int kInterfaceBuild = 65;
inline constexpr int kUniversePort = 6670;
inline constexpr const char* kApplicationName = "Quillmark Bot";

// What a world noticed about itself and tells the host: the connection could
// not be made or was lost, or it dropped what it could not read. The text
// names the world and what happened, for the operator.
struct WorldStatus {
  enum class Kind { Unreachable, Lost, Dropped };
  Kind kind = Kind::Lost;
  std::string text;
};

class WorldSdk {
 public:
  using Handler = std::function<void()>;
  using StatusHandler = std::function<void(const WorldStatus&)>;

  virtual ~WorldSdk() = default;

  virtual int Init(int build) = 0;
  virtual int Create(const std::string& host, int port) = 0;
  virtual int Login() = 0;
  virtual int Enter(const std::string& world) = 0;
  virtual int StateChange() = 0;
  virtual int SessionGet() = 0;
  virtual int Exit() = 0;
  virtual int Destroy() = 0;
  virtual int Wait(int milliseconds) = 0;

  virtual int32_t IntGet(int attribute) = 0;
  virtual std::string StringGet(int attribute) = 0;
  virtual bool BoolGet(int attribute) = 0;
  virtual int IntSet(int attribute, int32_t value) = 0;
  virtual int StringSet(int attribute, const std::string& value) = 0;
  virtual int BoolSet(int attribute, bool value) = 0;

  virtual int Say(const std::string& text) = 0;
  virtual int Whisper(int32_t session, const std::string& text) = 0;
  virtual int Teleport(int32_t session) = 0;
  virtual int EventSet(int code) = 0;
  virtual int CallbackSet(int code) = 0;

  // Binds the handler that Wait calls for an event; an empty handler unbinds.
  virtual void Bind(WorldEvent event, Handler handler) = 0;
  // Binds the handler that Wait calls, like an event's, when the world has
  // something to tell; a world that never loses anything tells nothing.
  virtual void BindStatus(StatusHandler) {}
  // Binds the handler a world calls when something has come for Wait to
  // deliver, so the host need not wait for its next tick. It may be called
  // from inside any call on the world (a log-in call's wait among them): it
  // asks for a Wait later and never makes one itself. A world that only
  // delivers at the tick never calls it.
  virtual void BindArrival(Handler) {}
  // Whether the names of the world's avatars are its users' own, proved at
  // their log-in, so a name may be trusted with the match commands.
  virtual bool NamesAuthenticated() const { return false; }
  // Non-zero while the world asked to be sent the board: a number that
  // differs from one connection to the next, so the whole board goes again
  // to a new one. Zero for a world that draws none.
  virtual uint64_t BoardLink() const { return 0; }
  // The board's changes, for a world whose BoardLink is not zero.
  virtual int ShowBoard(const WorldBoard&) { return 0; }
};

}  // namespace tarnel

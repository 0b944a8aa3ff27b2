// The seam to the world: the operations, numbered attributes and events that
// the referee relies on. Everything that talks to a world goes through here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/world/event_list.h"
#include "host/world/world_attributes.h"
#include "host/world/world_board.h"

namespace tarnel {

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

// Team play as a world may show it (name tags in the team's colour, a board
// of the totals): the teams in their listed order and who plays for which.
struct TeamReport {
  struct Team {
    std::string name;
    std::string colour;  // "#rrggbb"
    int32_t kills = 0;
    int32_t deaths = 0;
    bool operator==(const Team&) const = default;
  };
  std::vector<Team> teams;
  std::vector<std::pair<int32_t, std::string>> members;  // session, team, ascending
  bool operator==(const TeamReport&) const = default;
};

class WorldSdk {
 public:
  using Handler = std::function<void()>;
  using EventHandler = std::function<void(const AnyWorldEvent&)>;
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
  // Binds the handler that Wait calls with the event, typed. A world that
  // decoded it itself hands it over as it is; by default it is read from the
  // attributes the event set, through this world's reads, in the bot's
  // order. Either replaces what Bind gave for that event.
  virtual void BindEvent(WorldEvent event, EventHandler handler);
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
  // The teams as they stand, at the end of every turn of a match played in
  // teams; a world that did not ask for them shows and sends nothing.
  virtual void ShowTeams(const TeamReport&) {}
};

}  // namespace tarnel

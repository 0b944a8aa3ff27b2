// What differs between the editions, gathered in one interface. The zone
// edition (rules/zone) and the registration edition (rules/registration)
// implement it; the shared handlers ask it instead of testing the edition.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "match/edition.h"
#include "match/match_state.h"
#include "match/ports/refusal.h"

namespace tarnel {

class ConsoleView;
class PlayerTable;
class WorldSdk;
struct Match;

// The frag limit in force, or nothing; fault names the box that holds what it
// cannot take, for the operator.
struct FragLimitReading {
  std::optional<int> limit;
  Refusal fault;
};

class GameMode {
 public:
  explicit GameMode(const Edition& edition) : edition_(edition) {}
  virtual ~GameMode() = default;

  // The edition's fixed constants.
  const Edition& edition() const { return edition_; }
  EditionKind Kind() const { return edition_.kind; }
  const char* ProgramName() const { return edition_.program; }
  int MatchClockMs() const { return edition_.matchClockMs; }
  const char* RespawnFrameCaption() const { return edition_.respawnFrameCaption; }
  int TimeLimitMax() const { return edition_.timeLimitMax; }
  bool EventsBeforeStateChange() const { return edition_.eventsBeforeStateChange; }
  const std::vector<int>& ExtraEventCodes() const { return edition_.extraEventCodes; }

  // --- Start Game ---------------------------------------------------------
  // Checks the edition's own boxes before anything changes: the refusal's
  // notice, or nothing when every box is good.
  virtual Refusal CheckStartBoxes(const ConsoleView& view) const = 0;
  // Captures the edition's settings into the state (boxes already checked).
  virtual void CaptureStart(const ConsoleView& view, MatchState& state) const = 0;
  // The line said before "The Field is open...", if the edition has one.
  virtual std::optional<std::string> StartLine(const MatchState& state,
                                               bool frag_limit_selected) const = 0;

  // --- Frag rule ----------------------------------------------------------
  // The frag limit in force now, changing nothing: the frag rule tells the
  // operator of a fault, onlookers only show the limit.
  virtual FragLimitReading FragLimit(const ConsoleView& view, const MatchState& state) const = 0;

  // --- Match clock --------------------------------------------------------
  virtual int LimitInTicks(int16_t time_limit) const = 0;

  // --- Chat and score query -----------------------------------------------
  // The whispers that answer "score", in order.
  virtual std::vector<std::string> ScoreReply(const std::string& standings,
                                              bool frag_limit_selected) const = 0;
  // Called for every chat event before it is logged; the registration
  // edition enters a first-time speaker here. True asks for a refresh.
  virtual bool OnSpeaker(PlayerTable& table, int32_t session,
                         const std::string& speaker) const = 0;

  // --- Safe-area trigger --------------------------------------------------
  // The exit code now; nothing when none is set (then nothing matches it).
  virtual std::optional<std::string> SafeAreaExitCode(const Match& match) const = 0;

  // --- World events only this edition handles ------------------------------
  // Binds AvatarAdd, AvatarChange and SignUpTrigger as the edition needs.
  virtual void BindEditionEvents(WorldSdk& sdk, Match& match) = 0;

 private:
  const Edition& edition_;
};

}  // namespace tarnel

// What is fixed about one program when it is built: its name, its match
// clock and the few constants its console and log-in differ by, kept as
// data in one list; rules/editions.h makes a program's mode from it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel {

enum class EditionKind { Zone, Registration };

struct Edition {
  const char* program;             // "tarnelzone"
  EditionKind kind;
  int matchClockMs;                // the match clock's period
  const char* respawnFrameCaption; // the respawn point's frame on the console
  int timeLimitMax;                // the largest time limit its clock counts to
  bool eventsBeforeStateChange;    // log-in: events on before StateChange, or after the caption
  std::vector<int> extraEventCodes;  // EventSet codes after the shared ones
};

std::span<const Edition> Editions();
// Null when no program has that name.
const Edition* FindEdition(std::string_view program);
// "tarnelzone, tarnelreg or tarnelfast", for refusals.
std::string ProgramNameList();

}  // namespace tarnel

/*
 * Holds the fixed list of programs and answers from it: the whole list, one entry by exact name,
 * or the names joined for a message.
 */
#include "match/edition.h"

#include <array>

#include "host/world/world_sdk.h"

namespace tarnel {
namespace {

// The zone's 32767 / 6 is 5461: that many minutes make 32766 ticks, which still fit in a signed
// 16-bit count.
const std::array<Edition, 3> kEditions = {{
    // The zone clock counts six ticks a minute in 16 bits.
    {"tarnelzone", EditionKind::Zone, 10000, "Respawn Point", 32767 / 6, true,
     {event_code::kAvatarAdd, event_code::kAvatarChange, event_code::kAvatarDelete}},
    {"tarnelreg", EditionKind::Registration, 60000, "Ground Zero", 32767, false, {}},
    {"tarnelfast", EditionKind::Registration, 6000, "Ground Zero", 32767, false, {}},
}};

}  // namespace

std::span<const Edition> Editions() { return kEditions; }

const Edition* FindEdition(std::string_view program) {
  for (const Edition& edition : kEditions)
    if (program == edition.program) return &edition;
  return nullptr;
}

std::string ProgramNameList() {
  std::string list;
  for (std::size_t i = 0; i < kEditions.size(); ++i) {
    // The last name takes " or " before it, the middle ones a comma.
    if (i > 0) list += i + 1 == kEditions.size() ? " or " : ", ";
    list += kEditions[i].program;
  }
  return list;
}

}  // namespace tarnel

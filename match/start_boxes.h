// Reading the console's number boxes for Start Game: every box is checked
// before anything changes, so each reader comes with a checker whose notice
// names the box and what it takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "match/ports/console_view.h"
#include "match/ports/refusal.h"

namespace tarnel {

// A box holding a decimal number, kept × 10^decimals as a 16-bit integer.
struct ScaledBox {
  Box box;
  std::string label;  // as the operator finds it on the console: "Respawn Point NS"
  int decimals;       // 3 for × 1000, 2 for × 100, 1 for × 10
  int16_t whenEmpty;  // already scaled
};

// A box holding a whole number within [lo, hi].
struct WholeBox {
  Box box;
  const char* label;
  int32_t lo;
  int32_t hi;
  int16_t whenEmpty;
};

// The box's value, or nothing when its text is not acceptable.
std::optional<int16_t> ReadBox(const ConsoleView& view, const ScaledBox& box);
std::optional<int16_t> ReadBox(const ConsoleView& view, const WholeBox& box);

// What the box takes and what it held, for a notice:
// `Frag Limit holds "x"; it takes a whole number from -32768 to 32767, or nothing for 15.`
std::string DescribeBadBox(const ConsoleView& view, const ScaledBox& box);
std::string DescribeBadBox(const ConsoleView& view, const WholeBox& box);

// The Start Game refusal for the first box that is not acceptable, or nothing.
Refusal CheckBox(const ConsoleView& view, const ScaledBox& box);
Refusal CheckBox(const ConsoleView& view, const WholeBox& box);

inline constexpr const char* kStartRefused = "Start Game refused: ";

}  // namespace tarnel

/*
 * Scales a typed decimal and keeps it only if it fits a 32-bit integer; otherwise the notice gives
 * the limits in the unit the operator typed.
 */
#include "host/number_box.h"

#include <limits>

#include "match/numbers.h"

namespace tarnel {
namespace {

// Counts the zeros of a power-of-ten scale: 100 is divided twice and gives 2, 1 gives 0.
int Decimals(int scale) {
  int decimals = 0;
  for (int s = scale; s > 1; s /= 10) ++decimals;
  return decimals;
}

}  // namespace

Refusal ReadNumberBox(const char* label, const std::string& text, int scale,
                      int32_t& value) {
  const std::optional<double> number = ParseDecimal(text);
  if (!number) return std::string(label) + " must be a number.";
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  const std::optional<int32_t> scaled = ScaleToInt(*number, scale, lo, hi);
  if (!scaled) {
    return std::string(label) + " must lie between " + UnscaledText(lo, Decimals(scale)) + " and " +
           UnscaledText(hi, Decimals(scale)) + ".";
  }
  // A refused entry leaves value untouched.
  value = *scaled;
  return std::nullopt;
}

}  // namespace tarnel

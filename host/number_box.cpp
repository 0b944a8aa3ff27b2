#include "host/number_box.h"

#include <cstdlib>
#include <limits>

#include "match/numbers.h"

namespace tarnel {
namespace {

// n / scale written out exactly, for the range in a notice: 2147483647 over
// 1000 reads 2147483.647.
std::string Unscaled(int64_t n, int scale) {
  int decimals = 0;
  for (int s = scale; s > 1; s /= 10) ++decimals;
  std::string digits = std::to_string(std::llabs(n));
  if (decimals > 0) {
    if (static_cast<int>(digits.size()) <= decimals) {
      digits.insert(0, decimals + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - decimals, ".");
  }
  return n < 0 ? "-" + digits : digits;
}

}  // namespace

std::optional<std::string> ReadNumberBox(const char* label, const std::string& text, int scale,
                                         int32_t& value) {
  const std::optional<double> number = ParseDecimal(text);
  if (!number) return std::string(label) + " must be a number.";
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  const std::optional<int32_t> scaled = ScaleToInt(*number, scale, lo, hi);
  if (!scaled) {
    return std::string(label) + " must lie between " + Unscaled(lo, scale) + " and " +
           Unscaled(hi, scale) + ".";
  }
  value = *scaled;
  return std::nullopt;
}

}  // namespace tarnel

/*
 * Converts between typed text and integers. ParseDecimal checks the shape by hand and leaves the
 * value to from_chars; ParseWhole builds on it and on ScaleToInt's range check. Bad or
 * out-of-range input yields nullopt and is not clamped. UnscaledText goes the other way on digits
 * alone, so no floating-point error enters.
 */
#include "match/numbers.h"

#include <charconv>
#include <cmath>

namespace tarnel {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> ParseDecimal(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  std::string_view t = text.substr(b, e - b);
  // Check the shape ourselves: from_chars also takes "inf", "nan" and hex.
  std::size_t i = 0;
  bool negative = false;
  // The sign is taken off here because from_chars refuses a leading plus; a minus is applied at
  // the return.
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  const std::size_t mantissa = i;
  std::size_t digits = 0;
  while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  }
  // Digits on both sides of the point count together, so ".5" and "5." pass while "." and "+"
  // fail.
  if (digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && IsDigit(t[i])) ++i, ++exp_digits;
    // An exponent needs a digit: "1e" and "1e+" are refused.
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  double value = 0;
  const char* first = t.data() + mantissa;
  const char* last = t.data() + t.size();
  auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // The shape alone does not bound the size: "1e999" gets this far and fails as out of range.
  if (ec != std::errc() || ptr != last || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

// The bounds must lie within int32_t, as the final cast relies on them. They are tested after
// rounding: 0.0625 × 1000 = 62.5 becomes 62, and 32767.4 still fits a limit of 32767.
std::optional<int32_t> ScaleToInt(double value, double scale, int64_t lo, int64_t hi) {
  const double scaled = value * scale;
  if (!std::isfinite(scaled)) return std::nullopt;
  const double rounded = std::nearbyint(scaled);  // default mode: halves to even
  if (rounded < static_cast<double>(lo) || rounded > static_cast<double>(hi)) return std::nullopt;
  return static_cast<int32_t>(rounded);
}

std::optional<int32_t> ParseWhole(std::string_view text, int64_t lo, int64_t hi) {
  const std::optional<double> value = ParseDecimal(text);
  // "1e3" passes as 1000; 15.5 truncates to 15, differs and is refused.
  if (!value || std::trunc(*value) != *value) return std::nullopt;
  return ScaleToInt(*value, 1.0, lo, hi);
}

std::string UnscaledText(int64_t value, int decimals) {
  // Through the magnitude as unsigned, so the most negative value has one.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  if (decimals > 0) {
    const auto d = static_cast<std::size_t>(decimals);
    // Leaves at least one digit before the point: 5 with 3 decimals becomes "0005", split into "0"
    // and "005", and reads "0.005".
    if (digits.size() <= d) digits = std::string(d + 1 - digits.size(), '0') + digits;
    std::string fraction = digits.substr(digits.size() - d);
    digits.resize(digits.size() - d);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) digits += "." + fraction;
  }
  return (value < 0 ? "-" : "") + digits;
}

}  // namespace tarnel

// Numbers typed into boxes: decimal with a point whatever the locale, blanks
// around allowed, rounded halves to even.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel {

// Accepts: optional blanks (space or tab), an optional sign, digits with an
// optional decimal point and fraction (".5" and "5." too), an optional
// exponent ("1e3"), optional blanks. Nothing else: "", "  ", "1,5", "0x10"
// and "inf" are not numbers.
std::optional<double> ParseDecimal(std::string_view text);

// value × scale rounded half to even, when the result lies within [lo, hi].
std::optional<int32_t> ScaleToInt(double value, double scale, int64_t lo, int64_t hi);

// A whole number within [lo, hi] (its value must be whole: "15" or "15.0").
std::optional<int32_t> ParseWhole(std::string_view text, int64_t lo, int64_t hi);

// A scaled integer back in the operator's units, exact, with no trailing
// zeros: 1500 with 3 decimals reads "1.5", -2147483648 "-2147483.648".
std::string UnscaledText(int64_t value, int decimals);

}  // namespace tarnel

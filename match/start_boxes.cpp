/*
 * Turns the text of Start Game's number boxes into 16-bit values, and words the refusal when a
 * text does not fit. ReadBox alone decides what is acceptable; CheckBox asks it and drops the
 * value, so a box that passes the check also reads well while its text stays the same.
 */
#include "match/start_boxes.h"

#include <cstdlib>

#include "match/numbers.h"
#include "match/ports/display_text.h"

namespace tarnel {
namespace {

constexpr int32_t kMin16 = -32768;
constexpr int32_t kMax16 = 32767;

double PowerOfTen(int decimals) {
  double scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  return scale;
}

}  // namespace

// With two decimals "12.5" becomes 1250, while "400" would be 40000, past 32767, and gives
// nothing.
std::optional<int16_t> ReadBox(const ConsoleView& view, const ScaledBox& box) {
  const std::string text = view.Text(box.box);
  // Returned as it stands, neither scaled nor checked.
  if (text.empty()) return box.whenEmpty;
  const std::optional<double> value = ParseDecimal(text);
  if (!value) return std::nullopt;
  const std::optional<int32_t> scaled =
      ScaleToInt(*value, PowerOfTen(box.decimals), kMin16, kMax16);
  if (!scaled) return std::nullopt;
  return static_cast<int16_t>(*scaled);
}

std::optional<int16_t> ReadBox(const ConsoleView& view, const WholeBox& box) {
  const std::string text = view.Text(box.box);
  if (text.empty()) return box.whenEmpty;
  const std::optional<int32_t> value = ParseWhole(text, box.lo, box.hi);
  if (!value) return std::nullopt;
  // Keeps the value only if lo and hi lie within 16 bits.
  return static_cast<int16_t>(*value);
}

std::string DescribeBadBox(const ConsoleView& view, const ScaledBox& box) {
  return std::string(box.label) + " holds " + QuotedPrefix(view.Text(box.box)) +
         "; it takes a number from " + UnscaledText(kMin16, box.decimals) + " to " +
         UnscaledText(kMax16, box.decimals) + " with a decimal point, or nothing for " +
         UnscaledText(box.whenEmpty, box.decimals) + ".";
}

std::string DescribeBadBox(const ConsoleView& view, const WholeBox& box) {
  return std::string(box.label) + " holds " + QuotedPrefix(view.Text(box.box)) +
         "; it takes a whole number from " + std::to_string(box.lo) + " to " +
         std::to_string(box.hi) + ", or nothing for " + std::to_string(box.whenEmpty) + ".";
}

Refusal CheckBox(const ConsoleView& view, const ScaledBox& box) {
  // Tests whether there is a value, not what it is, so a box holding 0 passes.
  if (ReadBox(view, box)) return std::nullopt;
  return kStartRefused + DescribeBadBox(view, box);
}

Refusal CheckBox(const ConsoleView& view, const WholeBox& box) {
  if (ReadBox(view, box)) return std::nullopt;
  return kStartRefused + DescribeBadBox(view, box);
}

}  // namespace tarnel

// Texts that other people send, made safe to show as one plain line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnel {

// C0 controls and DEL become their visible control pictures (U+2400..U+241F,
// U+2421); NEL and the Unicode line and paragraph separators become U+2424;
// other C1 controls, noncharacters (U+FDD0..U+FDEF, U+nFFFE, U+nFFFF) and
// every ill-formed UTF-8 sequence become U+FFFD; so do the characters that
// draw nothing or steer the direction of the text around them (bidi
// controls, zero-width spaces and joiners, U+FEFF, fillers, variation
// selectors, tags), so no name passes for another or reorders its line.
// Everything else is kept as sent, markup included, so the result never
// splits a CR LF separated box and reads back unchanged from any widget.
std::string DisplayLine(std::string_view text);

// The first max_chars characters of a UTF-8 text, never splitting one, and
// an ellipsis when something was cut.
std::string CutToChars(std::string_view text, std::size_t max_chars);

// A text quoted in a message: whole when short, otherwise its first
// kQuotedChars characters, an ellipsis and its length:
// `"abc"`, or `"abcdefghijklmnopqrst…" (100000 characters)`.
inline constexpr std::size_t kQuotedChars = 20;
std::string QuotedPrefix(std::string_view text);

}  // namespace tarnel

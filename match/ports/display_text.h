// Texts that other people send, made safe to show as one plain line.
#pragma once

#include <string>
#include <string_view>

namespace tarnel {

// C0 controls and DEL become their visible control pictures (U+2400..U+241F,
// U+2421); NEL and the Unicode line and paragraph separators become U+2424;
// other C1 controls, noncharacters (U+FDD0..U+FDEF, U+nFFFE, U+nFFFF) and
// every ill-formed UTF-8 sequence become U+FFFD.
// Everything else is kept as sent, markup included, so the result never
// splits a CR LF separated box and reads back unchanged from any widget.
std::string DisplayLine(std::string_view text);

}  // namespace tarnel

// A small JSON writer for the texts the match hands to onlookers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnel {

// text as a JSON string, quotes included. Control characters and the
// characters that mean something to HTML are escaped, so the result may sit
// anywhere; text is expected to be valid UTF-8 (display forms are).
void AppendJsonString(std::string& out, std::string_view text);
void AppendJsonInt(std::string& out, int64_t value);

}  // namespace tarnel

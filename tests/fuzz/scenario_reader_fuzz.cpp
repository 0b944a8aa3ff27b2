// Any scenario file: the reader never crashes, every line it yields is a
// command line that either parses or comes back with a reason, a reason once
// escaped holds no raw control character, and every text reads back as
// itself from the form the transcript prints it in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "host/world/sandbox_world.h"
#include "tools/scenario/scenario_reader.h"

namespace {

bool HasRawControl(const std::string& s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  tarnel::scenario::LineReader reader(in);
  tarnel::scenario::Line line;
  while (reader.Next(line)) {
    if (!tarnel::scenario::IsCommandLine(line.text)) std::abort();
    const auto command = tarnel::scenario::ParseCommand(line.text);
    const std::string error = command.refusal().value_or("");
    if (!command && error.empty()) std::abort();
    if (HasRawControl(tarnel::EscapeControls(error))) std::abort();
    if (HasRawControl(tarnel::EscapeControls(line.text))) std::abort();
    const auto words = tarnel::scenario::SplitWords(line.text);
    if (!words) continue;
    for (const tarnel::scenario::Word& word : *words) {
      if (!word.quoted) continue;
      const std::string printed = tarnel::QuoteText(word.text);
      if (HasRawControl(printed)) std::abort();
      const auto again = tarnel::scenario::SplitWords("x " + printed);
      if (!again || again->size() != 2 || (*again)[1].text != word.text) std::abort();
    }
  }
  return 0;
}

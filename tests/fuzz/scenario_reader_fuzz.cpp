// Any scenario file: the reader never crashes, and every line it yields is a
// command line that either parses or comes back with a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tools/scenario/scenario_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  tarnel::scenario::LineReader reader(in);
  tarnel::scenario::Line line;
  while (reader.Next(line)) {
    if (!tarnel::scenario::IsCommandLine(line.text)) std::abort();
    std::string error;
    const auto command = tarnel::scenario::ParseCommand(line.text, &error);
    if (!command && error.empty()) std::abort();
  }
  return 0;
}

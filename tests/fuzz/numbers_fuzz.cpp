// Any text typed into a box: the reader never crashes, and whatever it
// accepts is finite and survives scaling and range checks.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "match/numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto value = tarnel::ParseDecimal(text)) {
    if (!std::isfinite(*value)) std::abort();
    for (double scale : {1.0, 10.0, 100.0, 1000.0}) {
      if (const auto scaled = tarnel::ScaleToInt(*value, scale, -32768, 32767)) {
        if (*scaled < -32768 || *scaled > 32767) std::abort();
      }
    }
  }
  if (const auto whole = tarnel::ParseWhole(text, -5461, 5461)) {
    if (*whole < -5461 || *whole > 5461) std::abort();
  }
  return 0;
}

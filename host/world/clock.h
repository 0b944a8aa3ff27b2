// The time a world runs on: real time in the programs, virtual in scenarios.
#pragma once

#include <cstdint>

namespace tarnel {

// Milliseconds since the program started, for records and simulations.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowMs() const = 0;
};

}  // namespace tarnel

// Carries out a scenario on one program's real console and writes the
// transcript: on the sandbox world in virtual time, or against a network
// world in real time (`world HOST`).
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace tarnel::scenario {

// The exit status when the runner itself fails (out of memory, say).
inline constexpr int kFatalStatus = 3;

class ScenarioRunner {
 public:
  // source names the file in messages on err.
  ScenarioRunner(std::ostream& out, std::ostream& err, std::string source);
  ~ScenarioRunner();

  // 0 when every line was carried out; 2 at the first that could not be;
  // kFatalStatus when the runner itself failed. Needs a QApplication.
  int Run(std::istream& in);

 private:
  class Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace tarnel::scenario

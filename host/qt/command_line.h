// The programs' command line: the options they take, read in one place, and
// the answers that need no window (help, version, an address check).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "match/ports/refusal.h"

namespace tarnel {

struct ProgramOptions {
  bool help = false;
  bool version = false;
  bool headless = false;  // the service: no window, log-in from the settings
  std::optional<std::string> checkHost;  // --check-host ADDRESS
  bool rotateOperatorToken = false;
  bool operatorPasswordHash = false;  // makes one from a password read on standard input
};

struct CommandLineRead {
  ProgramOptions options;
  std::string error;  // empty when every argument was understood
};

// The arguments after the program's name; "--name value" and "--name=value"
// alike for an option that takes a value.
CommandLineRead ReadCommandLine(const std::vector<std::string>& arguments);

std::string UsageLine(std::string_view program);
std::string HelpText(std::string_view program);
std::string VersionText(std::string_view program);

// What the program makes of a universeHost text, as the log-in will read it:
// the address with its port, or refused, saying why.
Outcome<std::string> ReadHostSetting(std::string_view text);

// Carries out what the command line asks that needs no window, writing to
// out and err; the exit status, or nothing when the program should start.
std::optional<int> AnswerCommandLine(std::string_view program, const std::vector<std::string>& arguments,
                                     std::string& out, std::string& err);

}  // namespace tarnel

// The programs' command line: what each argument list asks, and the answers
// that need no window.
#include "host/qt/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel {
namespace {

TEST(CommandLine, AnswersWithoutAWindowOrRefuses) {
  // The texts are compared as prefixes, so a case need not spell out the whole output, and an
  // empty text stands for no output at all.
  struct Case {
    std::vector<std::string> arguments;
    int status;  // -1: the program starts
    std::string out;  // the start of what it prints
    std::string err;
  };
  const std::string usage =
      "usage: tarnelzone [--help] [--version] [--headless] [--check-host ADDRESS] "
      "[--rotate-operator-token] [--operator-password-hash]\n";
  // An address without a port gets 6670, so "localhost" is answered as "localhost:6670". Refusals
  // give status 2 and write to err, leaving out empty. The last case shows that a bad option
  // refuses the whole list even after a good one.
  const Case cases[] = {
      {{}, -1, "", ""},
      {{"--help"}, 0, usage + "\nThe paintball referee's console.", ""},
      {{"-h"}, 0, usage, ""},
      {{"--version"}, 0, "tarnelzone 1.0.0 (universe protocol version 1, interface build 65)\n", ""},
      {{"--help", "--version"}, 0, usage, ""},
      {{"--check-host", "127.0.0.1:6670"}, 0, "127.0.0.1:6670\n", ""},
      {{"--check-host=localhost"}, 0, "localhost:6670\n", ""},
      {{"--check-host", "[::1]"}, 0, "[::1]:6670\n", ""},
      {{"--check-host", "sandbox"}, 0, "sandbox: the built-in world\n", ""},
      {{"--check-host", "127.0.0.1:6670x"}, 2, "",
       "tarnelzone: \"127.0.0.1:6670x\": it is not a host name or host:port"},
      {{"--check-host", ""}, 2, "", "tarnelzone: \"\": it is not a host name or host:port"},
      {{"--check-host"}, 2, "", "tarnelzone: option '--check-host' needs ADDRESS\n" + usage},
      {{"--verbose"}, 2, "", "tarnelzone: unknown option '--verbose'\n" + usage},
      {{"--help=yes"}, 2, "", "tarnelzone: option '--help' takes no value\n" + usage},
      {{"-platform", "offscreen"}, 2, "", "tarnelzone: unknown option '-platform'\n" + usage},
      {{"extra"}, 2, "", "tarnelzone: unexpected argument 'extra'\n" + usage},
      {{"--version", "--nonsense"}, 2, "", "tarnelzone: unknown option '--nonsense'\n" + usage},
  };
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& a : c.arguments) args += " " + a;
    std::string out, err;
    const auto status = AnswerCommandLine("tarnelzone", c.arguments, out, err);
    // An empty status means the program should go on and start; it is mapped to -1 to fit the
    // table.
    EXPECT_EQ(status.value_or(-1), c.status) << args;
    // substr stops at the end of a shorter string, so output that breaks off early fails the
    // comparison instead of throwing.
    EXPECT_EQ(out.substr(0, c.out.size()), c.out) << args;
    EXPECT_EQ(err.substr(0, c.err.size()), c.err) << args;
    // An empty prefix matches anything, so silence needs a check of its own here and for err
    // below.
    if (c.out.empty()) {
      EXPECT_EQ(out, "") << args;
    }
    if (c.err.empty()) {
      EXPECT_EQ(err, "") << args;
    }
  }
}

}  // namespace
}  // namespace tarnel

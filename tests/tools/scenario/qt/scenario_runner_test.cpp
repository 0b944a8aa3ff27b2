// The runner as a hostile or careless scenario file meets it: names that are
// Qt's and not the program's, a memory that runs out, control characters.
#include "tools/scenario/scenario_runner.h"

#include <gtest/gtest.h>

#include <QObject>
#include <cstdlib>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/qt/console_window.h"
#include "host/virtual_clock.h"
#include "host/world/sandbox_world.h"
#include "rules/editions.h"
#include "host/qt/console_program.h"
#include "tools/scenario/console_probe.h"

// Allocations above the limit fail while it is set, as they would when the
// memory runs out.
namespace {
// Zero means no limit. It is constant-initialized, so allocations made before main already see it
// switched off.
std::size_t g_fail_above = 0;
}  // namespace

// Replaces the allocator for the whole test program, Qt and gtest included, so the limit must be
// set only around the run under test.
void* operator new(std::size_t size) {
  // The comparison is strict: a block of exactly the limit is still granted.
  if (g_fail_above != 0 && size > g_fail_above) throw std::bad_alloc();
  // malloc(0) may return null, but operator new must not, so an empty request asks for one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the malloc above must go back through free; the sized form below does the same,
// since the compiler may call either.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tarnel::scenario {
namespace {

struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
};

// Unlike its namesake in the network tests, this keeps the times in the transcript: virtual time
// gives the same "@0" on each run.
Outcome RunScenario(const std::string& scenario) {
  std::istringstream in(scenario);
  std::ostringstream out, err;
  Outcome o;
  {
    ScenarioRunner runner(out, err, "test.scn");
    o.status = runner.Run(in);
  }
  o.out = out.str();
  o.err = err.str();
  return o;
}

// True if a control byte other than newline is present; tab, carriage return and DEL count as raw
// too.
bool HasRawControl(const std::string& s) {
  for (char c : s) {
    // Where char is signed, the bytes of UTF-8 letters are negative and would pass for values
    // below 0x20 without the cast.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n') || u == 0x7F) return true;
  }
  return false;
}

// Every object Qt named inside the console's widgets, which no scenario
// may reach: the menu bar's extension button, scroll areas' viewports, ...
std::set<std::string> QtInternalNames(const char* program) {
  // Builds the same console outside the runner, then subtracts the names the probe knows from all
  // the names findChildren meets at any depth.
  VirtualClock clock;
  SandboxWorld world(clock);
  ConsoleProgram console(world, clock, MakeMode(program), Settings{});
  ConsoleProbe probe(console.window());
  std::string error;
  const std::vector<std::string> known = probe.ControlNames(&console.window());
  std::set<std::string> internal;
  for (const QObject* o : console.window().findChildren<QObject*>()) {
    const std::string name = o->objectName().toStdString();
    if (name.empty() || std::find(known.begin(), known.end(), name) != known.end()) continue;
    // A dot, blank or quote would change how the scenario line is split, and the refusal would
    // then be about something other than an unknown control.
    if (name.find_first_of(". \t\"") != std::string::npos) continue;
    internal.insert(name);
  }
  return internal;
}

TEST(ScenarioRunnerNames, QtsOwnNamesAreRefusedAndNothingCrashes) {
  for (const char* program : {"tarnelzone", "tarnelreg"}) {
    const std::set<std::string> internal = QtInternalNames(program);
    // Guards against an empty set, with which the loops below would pass without testing anything.
    ASSERT_TRUE(internal.count("qt_menubar_ext_button")) << program;
    const std::string head = std::string("program ") + program + "\nclick mnuLogIn\n";
    for (const std::string& name : internal) {
      for (const std::string& line :
           {"show " + name, "show " + name + ".geometry", "show " + name + ".caption",
            "show " + name + ".style", "click " + name, "type " + name + " \"x\"",
            "key " + name + " 65", "show frmLogIn." + name + ".geometry"}) {
        SCOPED_TRACE(line);
        const Outcome o = RunScenario(head + line + "\n");
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find("test.scn: line 3: unknown control"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("one of"), std::string::npos) << o.err;
      }
    }
  }
}

// Every control the program names, with every property: a value or a
// refusal, never a crash.
TEST(ScenarioRunnerNames, EveryShowOfEveryControlAnswers) {
  VirtualClock clock;
  SandboxWorld world(clock);
  ConsoleProgram console(world, clock, MakeMode("tarnelzone"), Settings{});
  const std::vector<std::string> names =
      ConsoleProbe(console.window()).ControlNames(&console.window());
  // A probe that found few or no controls would make the loop pass unnoticed.
  ASSERT_GT(names.size(), 40u);
  // Accepted lines are kept, so each run replays all earlier shows before the new one. Refused
  // lines are left out, because a refusal ends the run and would hide what follows.
  std::string scenario = "program tarnelzone\n";
  int lines = 1;
  for (const std::string& name : names) {
    for (const char* property : {"", ".caption", ".style", ".geometry"}) {
      const std::string line = "show " + name + property;
      const Outcome o = RunScenario(scenario + line + "\n");
      EXPECT_TRUE(o.status == 0 || o.status == 2) << line << ": " << o.status;
      if (o.status == 0) {
        scenario += line + "\n";
        ++lines;
      } else {
        EXPECT_NE(o.err.find("line " + std::to_string(lines + 1) + ": " + name), std::string::npos)
            << o.err;
      }
    }
  }
}

TEST(ScenarioRunnerPractice, TheCapHoldsForAllLinesTogether) {
  // 60000 and 40000 make exactly 100000, which is accepted; one player more makes 100001 and is
  // refused. The transcript ends before the refused line, which is not echoed.
  const Outcome o = RunScenario("program tarnelzone\npractice 60000 1\npractice 40000 2\npractice 1 3\n");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "> program tarnelzone\n> practice 60000 1\n> practice 40000 2\n");
  EXPECT_NE(o.err.find("line 4: practice would make 100001 players"), std::string::npos) << o.err;
}

TEST(ScenarioRunnerFatal, OutOfMemoryKeepsTheTranscriptAndSaysSo) {
  // A hundred thousand players need a table far above the limit.
  g_fail_above = 4 << 20;
  const Outcome o = RunScenario("program tarnelzone\nshow caption\npractice 100000 1\nshow forms\n");
  g_fail_above = 0;
  EXPECT_EQ(o.status, kFatalStatus);
  EXPECT_EQ(o.out, "> program tarnelzone\n> show caption\ncaption = \"Currently Logged Out\"\n");
  EXPECT_EQ(o.err, "test.scn: line 3: the runner stopped: out of memory\n");
}

TEST(ScenarioRunnerControls, NoRawControlCharacterIsPrinted) {
  const std::string esc = "\x1B[2J";
  // Built by count, since a string made from the literal "\0" would be empty.
  const std::string nul(1, '\0');
  struct Case {
    std::string scenario;
    int status;
    std::string shown;  // in the transcript or the message
  };
  // Most cases put raw bytes into the scenario; the txtFrag one writes the escape \x07, which the
  // reader turns into the control character, so it must be escaped again on the way out.
  const Case cases[] = {
      // Echoed lines, texts the program sends, shown boxes, notices.
      {"program tarnelzone\ntype txtMain \"hi" + esc + nul + "\x7F\"\nkey txtMain 13\n", 0,
       "@0 Say(\"hi\\x1b[2J\\x00\\x7f\")"},
      {"program tarnelzone\ntype txtMain \"a" + esc + "\"\n", 0, "> type txtMain \"a\\x1b[2J\""},
      {"program tarnelzone\ntype txtFrag \"\\x07\"\nclick cmdStart\n", 0, "\\x07"},
      {"program tarnelzone\nshow" + nul + "\n", 2, "unknown command \"show\\x00\""},
      {"program tarnelzone\nclick cmd" + esc + "\n", 2, "cmd\\x1b[2J"},
      {"setting x" + esc + " \"1\"\n", 2, "x\\x1b[2J"},
  };
  for (const Case& c : cases) {
    const Outcome o = RunScenario(c.scenario);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_FALSE(HasRawControl(o.out)) << o.out;
    EXPECT_FALSE(HasRawControl(o.err)) << o.err;
    // The escaped form may stand in either stream, depending on whether the line was carried out
    // or refused, so both are searched as one.
    EXPECT_NE((o.out + o.err).find(c.shown), std::string::npos) << o.out << o.err;
  }
}

}  // namespace
}  // namespace tarnel::scenario

// The cost of one line pushed into the real console window, with a short and
// with a long history: the two should stay within a small factor. And the
// cost of a very long line, with and without spaces: the two should be alike.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include "console/chat_log.h"
#include "console/console_model.h"
#include "console/qt/console_window.h"
#include "host/virtual_clock.h"
#include "host/world/sandbox_world.h"
#include "rules/editions.h"

namespace tarnel {
namespace {

// The engine's match on the real window, shown, as the chat log writes to it.
struct WindowRig {
  WindowRig() { window.show(); }

  VirtualClock clock;
  SandboxWorld world{clock};
  std::unique_ptr<GameMode> mode = MakeZoneMode();
  std::unique_ptr<Timer> start_delay = clock.MakeTimer("GamestartTime");
  Settings settings;
  ConsoleWindow window{*FindEdition("tarnelzone")};
  Match match{world, window.model(), *mode, *start_delay, settings};
};

// range(0): history lines; range(1): 1 to let the window repaint after each
// line, as the operator would see it, 0 for the push alone.
void PushLine(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  const bool paint = state.range(1) != 0;
  WindowRig rig;
  ConsoleModel& console = rig.window.model();
  Match& match = rig.match;

  // A history of `lines` lines, the trailing empty one included, as a long
  // session leaves it.
  std::string history;
  for (std::size_t i = 1; i < lines; ++i) {
    history += "Whisper from Player" + std::to_string(i % 977) + "(" + std::to_string(1000 + i) +
               "):      line " + std::to_string(i) + "\r\n";
  }
  console.SetText(Box::Chat, history);
  console.SetText(Box::ChatF, "newest");
  QApplication::processEvents();

  const std::string line = "Ann(1234):     a line of ordinary length for a busy world";
  for (auto _ : state) {
    PushLogLine(match, line);
    console.TrimHistory(lines);  // stay at the size measured: one line in, one out
    if (paint) QApplication::processEvents();
  }
  state.counters["history_lines"] = static_cast<double>(console.HistoryLineCount());
}

BENCHMARK(PushLine)
    ->ArgNames({"lines", "paint"})
    ->ArgsProduct({{100, static_cast<int64_t>(kHistoryCap)}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);


// range(0): the line's length in characters; range(1): 1 for a space after
// every eighth character, 0 for none. Each pushed line is laid out twice, as
// the newest line and then in the history, with a repaint after each.
void PushLongLine(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const bool spaced = state.range(1) != 0;
  WindowRig rig;
  ConsoleModel& console = rig.window.model();
  Match& match = rig.match;
  QApplication::processEvents();

  std::string body;
  for (std::size_t i = 0; i < length; ++i) body += spaced && i % 8 == 7 ? ' ' : 'x';
  const std::string line = "Ann(1234):     " + body;
  for (auto _ : state) {
    PushLogLine(match, line);
    QApplication::processEvents();
    PushLogLine(match, "short");
    QApplication::processEvents();
    console.TrimHistory(2);
  }
}

BENCHMARK(PushLongLine)
    ->ArgNames({"chars", "spaced"})
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel

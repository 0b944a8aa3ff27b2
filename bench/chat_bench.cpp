// The cost of one line pushed into the real console window, with a short and
// with a long history: the two should stay within a small factor.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include "console/chat_log.h"
#include "console/qt/console_window.h"
#include "host/virtual_clock.h"
#include "host/world/sandbox_world.h"
#include "rules/editions.h"

namespace tarnel {
namespace {

// range(0): history lines; range(1): 1 to let the window repaint after each
// line, as the operator would see it, 0 for the push alone.
void PushLine(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  const bool paint = state.range(1) != 0;
  VirtualClock clock;
  SandboxWorld world(clock);
  std::unique_ptr<GameMode> mode = MakeZoneMode();
  std::unique_ptr<Timer> start_delay = clock.MakeTimer("GamestartTime");
  Settings settings;
  ConsoleWindow window(*FindEdition("tarnelzone"));
  window.show();
  Match match(world, window, *mode, *start_delay, settings);

  // A history of `lines` lines, the trailing empty one included, as a long
  // session leaves it.
  std::string history;
  for (std::size_t i = 1; i < lines; ++i) {
    history += "Whisper from Player" + std::to_string(i % 977) + "(" + std::to_string(1000 + i) +
               "):      line " + std::to_string(i) + "\r\n";
  }
  window.SetText(Box::Chat, history);
  window.SetText(Box::ChatF, "newest");
  QApplication::processEvents();

  const std::string line = "Ann(1234):     a line of ordinary length for a busy world";
  for (auto _ : state) {
    PushLogLine(match, line);
    window.TrimHistory(lines);  // stay at the size measured: one line in, one out
    if (paint) QApplication::processEvents();
  }
  state.counters["history_lines"] = static_cast<double>(window.HistoryLineCount());
}

BENCHMARK(PushLine)
    ->ArgNames({"lines", "paint"})
    ->ArgsProduct({{100, static_cast<int64_t>(kHistoryCap)}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnel

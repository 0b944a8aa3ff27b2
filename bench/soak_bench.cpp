// A long soak in virtual time: a practice world of 200 players through the
// real console offscreen, a match started and ended every six minutes, for
// 24 virtual hours (TARNEL_SOAK_HOURS to change). Prints, per virtual hour,
// the memory in use and the wall-clock cost of an event, so a leak or a cost
// that grows with the log shows as a rising column. Not part of CI: run it
// by hand, `soak_bench`, in a build with optimisation.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QLineEdit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "console/chat_log.h"
#include "console/console_model.h"
#include "console/qt/console_window.h"
#include "host/qt/console_program.h"
#include "host/virtual_clock.h"
#include "host/world/practice_world.h"
#include "host/world/sandbox_world.h"
#include "rules/editions.h"

namespace tarnel {
namespace {

constexpr int kPlayers = 200;
constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kCycle = 6 * kMinute;  // one match and its pause

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// The practice players, counting the events they raise.
class CountingWorld final : public WorldSimulation {
 public:
  CountingWorld(SandboxWorld& world, PracticeWorld& players) : world_(world), players_(players) {}
  void Advance(int64_t now_ms) override {
    players_.Advance(now_ms);
    events += world_.PendingEvents();  // Wait delivers every one of them next
  }
  void OnSay(const std::string& text) override { players_.OnSay(text); }
  void OnWhisper(int32_t session, const std::string& text) override {
    players_.OnWhisper(session, text);
  }
  void OnTeleport(int32_t session) override { players_.OnTeleport(session); }
  void OnLoggedIn() override { players_.OnLoggedIn(); }

  uint64_t events = 0;

 private:
  SandboxWorld& world_;
  PracticeWorld& players_;
};

void Soak(benchmark::State& state) {
  const char* hours_text = std::getenv("TARNEL_SOAK_HOURS");
  const int hours = hours_text ? std::max(1, std::atoi(hours_text)) : 24;
  for (auto _ : state) {
    VirtualClock clock;
    SandboxWorld world(clock);
    PracticeWorld players(world);
    CountingWorld counting(world, players);
    world.SetSimulation(&counting);
    ConsoleProgram program(world, clock, MakeZoneMode(), Settings{});
    ConsoleWindow& window = program.window();
    window.SetNoticeSink([](const std::string&) {});
    auto button = [&window](const char* name) { return window.findChild<QPushButton*>(name); };
    window.findChild<QLineEdit*>("txtTime")->setText("3");
    players.AddPlayers(kPlayers, 7, clock.NowMs());
    QApplication::processEvents();

    std::printf("%5s %10s %12s %12s %14s %10s\n", "hour", "rss_KiB", "events", "wall_ms",
                "us_per_event", "history");
    const long rss_start = ResidentKiB();
    long rss_at_cap = -1;
    uint64_t matches = 0;
    for (int hour = 1; hour <= hours; ++hour) {
      const uint64_t events_before = counting.events;
      const auto wall_before = std::chrono::steady_clock::now();
      for (int64_t t = 0; t < kHour; t += kCycle) {
        // Frag-limit and time-limit matches by turns.
        window.findChild<QRadioButton*>(matches % 2 ? "optTime" : "optFrag")->click();
        button("cmdStart")->click();
        ++matches;
        for (int minute = 0; minute < 5; ++minute) {
          clock.Advance(kMinute);
          QApplication::processEvents();  // the window paints now and then
        }
        button("cmdEnd")->click();
        clock.Advance(kMinute / 2);
        button("cmdNew")->click();
        clock.Advance(kMinute / 2);
        QApplication::processEvents();
      }
      const double wall_ms = std::chrono::duration<double, std::milli>(
                                 std::chrono::steady_clock::now() - wall_before)
                                 .count();
      const uint64_t events = counting.events - events_before;
      const long rss = ResidentKiB();
      const std::size_t history = program.model().HistoryLineCount();
      if (rss_at_cap < 0 && history >= kHistoryCap) rss_at_cap = rss;
      std::printf("%5d %10ld %12llu %12.0f %14.2f %10zu\n", hour, rss,
                  static_cast<unsigned long long>(events), wall_ms,
                  events ? wall_ms * 1000.0 / static_cast<double>(events) : 0.0, history);
      std::fflush(stdout);
      state.counters["us_per_event_last_hour"] =
          events ? wall_ms * 1000.0 / static_cast<double>(events) : 0.0;
    }
    state.counters["rss_start_KiB"] = static_cast<double>(rss_start);
    state.counters["rss_at_cap_KiB"] = static_cast<double>(rss_at_cap);
    state.counters["rss_end_KiB"] = static_cast<double>(ResidentKiB());
    state.counters["events"] = static_cast<double>(counting.events);
    state.counters["matches"] = static_cast<double>(matches);
    world.SetSimulation(nullptr);
  }
}

BENCHMARK(Soak)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tarnel

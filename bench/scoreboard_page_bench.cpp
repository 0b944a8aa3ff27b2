// What the scoreboard page adds to a turn that refreshes the board, with 10,
// 100 and 1,000 players and 0, 1 and 64 viewers connected over real
// loopback WebSockets (the viewers read on a thread of their own), against
// the same turn with no page at all and the refresh alone, in the same run.
// A frag changes two rows; "whole" changes every row each turn. feed_only is
// the page's own work per turn (the change found and written) without the
// sockets; idle is a turn that changes nothing, which with viewers connected
// still polls their sockets.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWebSocket>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fakes.h"
#include "console/web/scoreboard_server.h"
#include "host/bot_host.h"
#include "host/virtual_clock.h"
#include "host/world/sandbox_world.h"
#include "match/scoreboard.h"
#include "match/scoreboard_feed.h"
#include "rules/editions.h"

namespace tarnel {
namespace {

using testing::FakeView;

enum class Page { None, FeedOnly, Served };
enum class Change { Frag, Whole, Nothing };

// Viewers on their own thread, counting what reaches them.
class Viewers {
 public:
  Viewers(int count, quint16 port) {
    thread_.start();
    for (int i = 0; i < count; ++i) {
      auto* socket = new QWebSocket;
      socket->moveToThread(&thread_);
      QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                       [this](const QString&) { ++received; });
      QObject::connect(socket, &QWebSocket::connected, socket, [this] { ++connected; });
      QMetaObject::invokeMethod(socket, [socket, port] {
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
      });
      sockets_.push_back(socket);
    }
  }
  ~Viewers() {
    for (QWebSocket* socket : sockets_) QMetaObject::invokeMethod(socket, [socket] { delete socket; });
    thread_.quit();
    thread_.wait();
  }

  std::atomic<int> received{0};
  std::atomic<int> connected{0};

 private:
  QThread thread_;
  std::vector<QWebSocket*> sockets_;
};

bool Pump(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

struct PageRig {
  PageRig(int players, Page page, int viewers)
      : mode(MakeZoneMode()), host(world, view, clock, std::move(mode), Settings{}),
        feed(host.match(), clock, clock) {
    host.Load();
    PlayerTable& table = host.match().table;
    for (int i = 0; i < players; ++i) {
      table.SetName(kFirstSession + i, "Player" + std::to_string(i));
      table.SetInPlay(kFirstSession + i, true);
      table.SetCounters(kFirstSession + i, static_cast<int16_t>(i % 7), static_cast<int16_t>(i % 5));
    }
    RequestRefresh(host.match());
    host.PumpNow();
    if (page == Page::None) return;
    host.AddWatcher(&feed);
    if (page == Page::FeedOnly) {
      // The page's own work: the change worked out and written, no socket.
      feed.SetSink([this](const std::string& m) { sentBytes += m.size(); });
      feed.SetViewers(1);
      return;
    }
    web::ServerLimits limits;
    limits.maxViewers = 64;
    server = std::make_unique<web::ScoreboardServer>(feed, [](const std::string&) {}, limits);
    ok = server->Start("127.0.0.1", 0);
    if (!ok || viewers == 0) return;
    audience = std::make_unique<Viewers>(viewers, server->Port());
    ok = Pump([&] { return server->Viewers() == viewers && audience->received == viewers; });
  }
  ~PageRig() {
    audience.reset();
    if (server) {
      Pump([&] { return server->Viewers() == 0; }, 2000);
      host.RemoveWatcher(&feed);
    }
  }

  // One turn that changes the board and refreshes it, then the event loop
  // once, where the server's sockets write.
  void Turn(Change change, int16_t n) {
    PlayerTable& table = host.match().table;
    if (change == Change::Frag) {
      table.SetCounters(kFirstSession, n, 0);
      table.SetCounters(kFirstSession + 1, 0, n);
    } else if (change == Change::Whole) {
      for (int32_t s : table.Touched()) table.SetCounters(s, n, table.Deaths(s));
    }
    if (change != Change::Nothing) RequestRefresh(host.match());
    host.PumpNow();
    QCoreApplication::processEvents();
  }

  VirtualClock clock;
  SandboxWorld world{clock};
  FakeView view;
  std::unique_ptr<GameMode> mode;
  BotHost host;
  ScoreboardFeed feed;
  std::unique_ptr<web::ScoreboardServer> server;
  std::unique_ptr<Viewers> audience;
  bool ok = true;
  std::size_t sentBytes = 0;
};

void Turn(benchmark::State& state, Page page, Change change) {
  const int players = static_cast<int>(state.range(0));
  const int viewers = static_cast<int>(state.range(1));
  PageRig rig(players, page, viewers);
  if (!rig.ok) {
    state.SkipWithError("viewers did not connect");
    return;
  }
  int16_t n = 1;
  int64_t turns = 0;
  for (auto _ : state) {
    rig.Turn(change, n);
    n = static_cast<int16_t>(n % 30000 + 1);
    // Let the viewers catch up now and then, off the clock, so none falls
    // a megabyte behind and is dropped.
    if (++turns % (change == Change::Whole ? 4 : 128) == 0 && rig.audience) {
      state.PauseTiming();
      const int want = change == Change::Nothing ? viewers : viewers * static_cast<int>(turns + 1);
      Pump([&] { return rig.audience->received >= want; });
      state.ResumeTiming();
    }
  }
  if (rig.audience) {
    const int64_t want = change == Change::Nothing ? viewers : viewers * (turns + 1);
    Pump([&] { return rig.audience->received >= want; });
    if (rig.server->Viewers() != viewers) state.SkipWithError("a viewer was dropped");
    if (rig.audience->received != want) state.SkipWithError("changes went missing or too many");
  }
  if (page == Page::FeedOnly && rig.sentBytes == 0) state.SkipWithError("the feed sent nothing");
  state.counters["viewers"] = viewers;
}

// The refresh by itself, with nobody watching, for scale.
void RefreshAlone(benchmark::State& state) {
  PageRig rig(static_cast<int>(state.range(0)), Page::None, 0);
  for (auto _ : state) RefreshScoreboard(rig.host.match());
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int players : {10, 100, 1000}) b->Args({players, 0});
}
void Audiences(benchmark::internal::Benchmark* b) {
  for (int players : {10, 100, 1000})
    for (int viewers : {0, 1, 64}) b->Args({players, viewers});
}

BENCHMARK(RefreshAlone)->Apply(Sizes);
BENCHMARK_CAPTURE(Turn, no_page_frag, Page::None, Change::Frag)->Apply(Sizes);
BENCHMARK_CAPTURE(Turn, feed_only_frag, Page::FeedOnly, Change::Frag)->Apply(Sizes);
BENCHMARK_CAPTURE(Turn, page_frag, Page::Served, Change::Frag)->Apply(Audiences);
BENCHMARK_CAPTURE(Turn, no_page_whole, Page::None, Change::Whole)->Apply(Sizes);
// A turn that changes nothing: what the open sockets cost the event loop.
BENCHMARK_CAPTURE(Turn, page_idle, Page::Served, Change::Nothing)->Apply(Audiences);
BENCHMARK_CAPTURE(Turn, feed_only_whole, Page::FeedOnly, Change::Whole)->Apply(Sizes);
BENCHMARK_CAPTURE(Turn, page_whole, Page::Served, Change::Whole)->Apply(Audiences);

}  // namespace
}  // namespace tarnel

// What the scoreboard page adds to the console thread's turn that refreshes
// the board, with 10, 100 and 1,000 players and 0, 1, 64 and 1,000 viewers
// connected over real loopback WebSockets (the viewers read on a thread of
// their own, the server sends on its own), against the same turn with no
// page at all and the refresh alone, in the same run.
// A frag changes two rows; "whole" changes every row each turn. feed_only is
// the page's own work per turn (the change found and written) without the
// sockets; idle is a turn that changes nothing, which with viewers connected
// still polls their sockets. sender is the sending thread's own work per
// turn (one change framed once and written to every viewer, until the
// kernel has it all), with per_viewer its share of one viewer and
// heap_per_viewer what a viewer costs the sender's heap.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <QWebSocket>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fakes.h"
#include "tests/support/qt_wait.h"
#include "console/web/scoreboard_server.h"
#include "console/web/viewer_hub.h"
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
    // All gone before the thread stops, so the server sees every one leave.
    for (QWebSocket* socket : sockets_)
      QMetaObject::invokeMethod(socket, [socket] { delete socket; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }

  std::atomic<int> received{0};
  std::atomic<int> connected{0};

 private:
  QThread thread_;
  std::vector<QWebSocket*> sockets_;
};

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
    server = std::make_unique<web::ScoreboardServer>(feed, [](const std::string&) {});
    ok = server->Start("127.0.0.1", 0);
    if (!ok || viewers == 0) return;
    audience = std::make_unique<Viewers>(viewers, server->Port());
    ok = WaitFor([&] { return server->Viewers() == viewers && audience->received == viewers; }, 60000);
  }
  ~PageRig() {
    audience.reset();
    if (server) {
      WaitFor([&] { return server->Viewers() == 0; }, 2000);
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
      WaitFor([&] { return rig.audience->received >= want; }, 10000);
      state.ResumeTiming();
    }
  }
  if (rig.audience) {
    const int64_t want = change == Change::Nothing ? viewers : viewers * (turns + 1);
    WaitFor([&] { return rig.audience->received >= want; }, 10000);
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
void FullHouse(benchmark::internal::Benchmark* b) {
  Audiences(b);
  for (int players : {10, 100, 1000}) b->Args({players, 1000});
}

// Viewers on bare loopback sockets that a thread of their own drains.
class Drains {
 public:
  explicit Drains(int count) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&at), size);
    ::listen(listener_, 1024);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
    for (int i = 0; i < count; ++i) {
      const int client = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) break;
      clients_.push_back({client, POLLIN, 0});
      served.push_back(::accept(listener_, nullptr, nullptr));
    }
    reader_ = std::thread([this] {
      char chunk[65536];
      while (!stop_) {
        if (::poll(clients_.data(), clients_.size(), 20) <= 0) continue;
        for (pollfd& p : clients_)
          if (p.revents & POLLIN) {
            const ssize_t got = ::recv(p.fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got > 0) bytes += got;
          }
      }
    });
  }
  ~Drains() {
    stop_ = true;
    reader_.join();
    for (pollfd& p : clients_) ::close(p.fd);
    ::close(listener_);
  }
  std::vector<int> served;  // the server's ends, for the sender
  std::atomic<int64_t> bytes{0};

 private:
  int listener_;
  std::vector<pollfd> clients_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
};

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// The sender alone, on this thread: one frag turn's change to every viewer.
void Sender(benchmark::State& state) {
  const int viewers = static_cast<int>(state.range(0));
  Drains drains(viewers);
  if (static_cast<int>(drains.served.size()) != viewers) {
    state.SkipWithError("viewers did not connect");
    return;
  }
  const QByteArray change =
      R"({"type":"change","rows":[{"session":1001,"name":"Player0","kills":12,"deaths":3,"kvd":"4.00",)"
      R"("inPlay":true},{"session":1002,"name":"Player1","kills":4,"deaths":9,"kvd":"0.44","inPlay":true}],)"
      R"("removed":[],"feed":["Player0 fragged Player1."]})";
  const QByteArray full = R"({"type":"full","program":"tarnelzone","players":[]})";
  web::ViewerHub hub(web::ServerLimits{});
  QObject::connect(&hub, &web::ViewerHub::WantFull, &hub, [&] { hub.Full(full); });
  const std::size_t before = HeapInUse();
  for (const int fd : drains.served) hub.Adopt(fd);
  WaitFor([&] { return hub.Unsent() == 0; }, 10000);
  const double heap = static_cast<double>(HeapInUse()) - static_cast<double>(before);
  for (auto _ : state) {
    hub.Change(change);
    while (hub.Unsent() > 0) QCoreApplication::processEvents();
  }
  const int64_t want = static_cast<int64_t>(viewers) *
                       (web::ViewerHub::TextFrame(full).size() +
                        web::ViewerHub::TextFrame(change).size() * state.iterations());
  WaitFor([&] { return drains.bytes >= want; }, 10000);
  if (drains.bytes != want) state.SkipWithError("bytes went missing or too many");
  state.counters["viewers"] = viewers;
  state.counters["per_viewer"] = benchmark::Counter(static_cast<double>(viewers) * state.iterations(),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["heap_per_viewer"] = heap / viewers;
}

BENCHMARK(RefreshAlone)->Apply(Sizes);
BENCHMARK_CAPTURE(Turn, no_page_frag, Page::None, Change::Frag)->Apply(Sizes);
BENCHMARK_CAPTURE(Turn, feed_only_frag, Page::FeedOnly, Change::Frag)->Apply(Sizes);
BENCHMARK_CAPTURE(Turn, page_frag, Page::Served, Change::Frag)->Apply(FullHouse);
BENCHMARK_CAPTURE(Turn, no_page_whole, Page::None, Change::Whole)->Apply(Sizes);
// A turn that changes nothing: what the open sockets cost the event loop.
BENCHMARK_CAPTURE(Turn, page_idle, Page::Served, Change::Nothing)->Apply(FullHouse);
BENCHMARK_CAPTURE(Turn, feed_only_whole, Page::FeedOnly, Change::Whole)->Apply(Sizes);
BENCHMARK_CAPTURE(Turn, page_whole, Page::Served, Change::Whole)->Apply(Audiences);
BENCHMARK(Sender)->Arg(1)->Arg(64)->Arg(1000)->UseRealTime();

}  // namespace
}  // namespace tarnel

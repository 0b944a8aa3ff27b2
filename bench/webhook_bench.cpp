// What the webhook adds to a frag turn on the console thread, with
// webhookFrags on: no webhook, a receiver that answers at once, and one that
// takes the connection and never answers (its mailbox full from the first
// hundred frags on). 12 players in play, two shooting each other in turn.
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "console/web/webhook.h"
#include "host/bot_host.h"
#include "host/virtual_clock.h"
#include "host/world/sandbox_world.h"
#include "host/world/world_events.h"
#include "match/scoreboard.h"
#include "rules/editions.h"
#include "tests/support/fakes.h"

namespace tarnel {
namespace {

enum class Receiver { None, Answering, Silent };

// Listens on loopback on a thread of its own; answers every request with
// 204, or never.
class Listener {
 public:
  explicit Listener(bool answer) {
    std::promise<quint16> port;
    std::future<quint16> listening = port.get_future();
    thread_.reset(QThread::create([answer, &port] {
      QTcpServer server;
      server.listen(QHostAddress::LocalHost, 0);
      QObject::connect(&server, &QTcpServer::newConnection, [&server, answer] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
          QObject::connect(s, &QTcpSocket::readyRead, s, [s, answer] {
            const QByteArray got = s->readAll();
            if (answer && got.contains("\r\n\r\n")) s->write("HTTP/1.1 204 No Content\r\n\r\n");
          });
        }
      });
      port.set_value(server.serverPort());
      QEventLoop loop;
      loop.exec();
    }));
    thread_->start();
    port_ = listening.get();
  }
  ~Listener() {
    thread_->quit();
    thread_->wait();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hook"; }

 private:
  std::unique_ptr<QThread> thread_;
  quint16 port_ = 0;
};

void FragTurns(benchmark::State& state) {
  const auto kind = static_cast<Receiver>(state.range(0));
  std::unique_ptr<Listener> listener;
  Settings settings;
  if (kind != Receiver::None) {
    listener = std::make_unique<Listener>(kind == Receiver::Answering);
    settings.webhook = listener->Url();
    settings.webhookFrags = true;
  }
  VirtualClock clock;
  SandboxWorld world{clock};
  testing::FakeView view;
  BotHost host(world, view, clock, MakeZoneMode(), settings);
  host.Load();
  auto hook = web::Webhook::Make(host.match(), clock, [](const std::string&) {});
  if (hook) host.AddWatcher(hook.get());
  for (int32_t s = 1000; s < 1012; ++s) {
    host.match().table.SetName(s, "Player" + std::to_string(s));
    host.match().table.SetInPlay(s, true);
  }
  // A time limit that never comes: every click is a frag.
  view.SelectFragLimit(false);
  view.SetText(Box::Time, "1000");
  const auto start = [&] {
    host.NewGame();
    for (int32_t s = 1000; s < 1012; ++s) host.match().table.SetInPlay(s, true);
    host.StartGame();
    clock.Advance(5000);
  };
  start();
  int32_t shooter = 1000, victim = 1001;
  int64_t frags = 0;
  for (auto _ : state) {
    // Before the 16-bit counters would run out.
    if (host.match().table.Kills(shooter) > 30000) {
      state.PauseTiming();
      start();
      state.ResumeTiming();
    }
    const int before = host.match().table.Kills(shooter);
    host.match().table.SetInPlay(shooter, true);
    host.match().table.SetInPlay(victim, true);
    Raise(world, AvatarClickEvent{.shooter = shooter, .victim = victim});
    world.Wait(0);
    FlushScoreboard(host.match());
    frags += host.match().table.Kills(shooter) - before;
    std::swap(shooter, victim);
  }
  state.counters["frags"] = benchmark::Counter(static_cast<double>(frags), benchmark::Counter::kAvgIterations);
  if (hook) host.RemoveWatcher(hook.get());
  state.SetLabel(kind == Receiver::None ? "no webhook" : kind == Receiver::Answering ? "answering" : "silent");
}
BENCHMARK(FragTurns)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnel

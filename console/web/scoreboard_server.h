// Serves the scoreboard page, /state.json and the live feed (a WebSocket at
// /live). Pages are answered on the program's own event loop; the viewers'
// sockets, over HTTP and HTTPS alike, live on a sender thread of their own
// (Audience, ViewerHub), which each turn's change reaches as one shared
// message. Read-only: GET only, a bounded number of connections and
// viewers, and a viewer that falls behind is given the whole state when it
// has room again instead of being waited for.
#pragma once

#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/web/server_limits.h"
#include "match/ports/tell.h"


namespace tarnel {

class ScoreboardFeed;

namespace web {

class Audience;
class BoundedListener;
class HttpFront;
class OperatorConsole;

class ScoreboardServer : public QObject {
  Q_OBJECT

 public:
  // tell: how the operator hears that the page cannot be served (once).
  ScoreboardServer(ScoreboardFeed& feed, Tell tell, ServerLimits limits = {},
                   QObject* parent = nullptr);
  ~ScoreboardServer() override;

  // Both pages over HTTPS with this certificate and key; before Start.
  void UseTls(const QSslConfiguration& tls) { tls_ = tls; }
  bool Tls() const { return !tls_.isNull(); }
  // The console in the browser at /operator; before Start, and alive while
  // the server takes requests.
  void SetOperatorConsole(OperatorConsole* console) { console_ = console; }

  // Listens; false (and the operator told) when the address or port cannot be had.
  // hosts: names beyond the address that the page is reached under (scoreboardHosts).
  bool Start(const QString& address, quint16 port, const std::vector<std::string>& hosts = {});
  // Start in two steps, so what serves the pages (the operator's token) is
  // made only once the port is had: Listen, then Serve.
  enum class Listening { Yes, BadAddress, Refused };
  Listening Listen(const QString& address, quint16 port, const std::vector<std::string>& hosts = {});
  void Serve();
  // Said after why the page is not served; the window's program goes on.
  void SetNotServedEnding(std::string ending) { not_served_ending_ = std::move(ending); }
  // What the operator is told before why the page is not served.
  static constexpr const char* kNotServed = "Scoreboard page not served: ";
  quint16 Port() const;
  // Viewers handed to the sender and not yet heard to be gone.
  int Viewers() const;
  // Sockets held open now, viewers included.
  int Connections() const;
  // Bytes held for the viewers that they have not taken yet (asks the
  // sender and waits for its answer).
  qint64 Unsent() const;
  // The league's page, /league.json (?player=NAME for one history) and
  // /league.csv (?match=ID for one match), answered when the league's read
  // returns; without a league they are not found.
  struct LeagueAsk {
    bool csv = false;
    std::string player;
    std::optional<int64_t> match;
  };
  // readable false: the league cannot be read now; text nothing: it holds
  // no such thing.
  using LeagueAnswer = std::function<void(bool readable, const std::optional<std::string>& text)>;
  using LeagueRead = std::function<void(const LeagueAsk& ask, LeagueAnswer answer)>;
  void ServeLeague(LeagueRead league) { league_ = std::move(league); }

 private:
  void SetUpRoutes();
  void SetUpLeagueRoutes();
  void SweepOverdue();

  ScoreboardFeed& feed_;
  Tell tell_;
  std::string not_served_ending_ = " The console works on without it.";
  QString address_;
  LeagueRead league_;
  QSslConfiguration tls_;
  OperatorConsole* console_ = nullptr;
  ServerLimits limits_;
  std::unique_ptr<HttpFront> http_;
  BoundedListener* listener_ = nullptr;  // owned by http_
  std::unique_ptr<Audience> audience_;  // once served
  QTimer sweep_;
};

}  // namespace web
}  // namespace tarnel

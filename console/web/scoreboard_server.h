// Serves the scoreboard page, /state.json and the live feed (a WebSocket at
// /live) on the program's own event loop. Read-only: GET only, a bounded
// number of connections and viewers, and a viewer that falls behind is
// dropped instead of being waited for.
#pragma once

#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/web/server_limits.h"

class QWebSocket;

namespace tarnel {

class ScoreboardFeed;

namespace web {

class BoundedListener;
class HttpFront;
class OperatorConsole;

class ScoreboardServer : public QObject {
  Q_OBJECT

 public:
  using Tell = std::function<void(const std::string& line)>;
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
  quint16 Port() const;
  int Viewers() const { return static_cast<int>(viewers_.size()); }
  // Sockets held open now, viewers included.
  int Connections() const;
  // The league's page and /league.json (?player=NAME for one history);
  // without it they are not found.
  using LeagueJson = std::function<std::string(const std::string& player)>;
  void ServeLeague(LeagueJson league) { league_ = std::move(league); }

 private:
  void SetUpRoutes();
  void SetUpOperatorRoutes();
  void AcceptViewers();
  void DropViewer(QWebSocket* viewer);
  void Broadcast(const std::string& message);
  void SweepOverdue();

  ScoreboardFeed& feed_;
  Tell tell_;
  LeagueJson league_;
  QSslConfiguration tls_;
  OperatorConsole* console_ = nullptr;
  ServerLimits limits_;
  std::unique_ptr<HttpFront> http_;
  BoundedListener* listener_ = nullptr;  // owned by http_
  std::vector<QWebSocket*> viewers_;
  QTimer sweep_;
};

}  // namespace web
}  // namespace tarnel

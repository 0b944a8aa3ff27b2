/*
 * Brings the pages up in two steps and ties the listener, the routes, the feed and the viewers
 * together. Listen checks the address, builds the HttpFront with its RequestGate and takes the
 * port; Serve then binds the listener, fills the route table, makes the Audience and starts the
 * sweep timer. Pages and the state are answered at once, league data when the league's read calls
 * back. listener_ points into http_, so the two are set and cleared together, and the counters
 * give 0 while there is no listener or audience.
 */
#include "console/web/scoreboard_server.h"

#include <QHttpServerRequest>
#include <QTcpSocket>
#include <QPointer>
#include <QUrlQuery>
#include <QWebSocket>
#include <sys/resource.h>

#include <algorithm>
#include <memory>

#include "console/web/audience.h"
#include "console/web/bounded_listener.h"
#include "console/web/http_front.h"
#include "console/web/operator_console.h"
#include "match/scoreboard_feed.h"

namespace tarnel::web {
namespace {

// A thousand viewers and the requests beside them need more descriptors
// than many systems grant a process by default.
void RaiseFileLimit(int sockets) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return;
  // With maxConnections 1000 this wants 1064: a soft limit of 256 is raised to that, or only to
  // 512 if that is the hard limit. The limit is never lowered, and a failure to raise it does not
  // stop the server.
  const rlim_t want = static_cast<rlim_t>(sockets) + 64;
  if (files.rlim_cur >= want) return;
  files.rlim_cur = std::min(want, files.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace

ScoreboardServer::ScoreboardServer(ScoreboardFeed& feed, Tell tell, ServerLimits limits,
                                   QObject* parent)
    : QObject(parent), feed_(feed), tell_(std::move(tell)), limits_(limits) {
  // Half the shorter of the two limits, held between 50 and 1000 ms: limits of 300 and 800 give
  // 150, while 10000 for both gives 1000. The timer does not run until Serve starts it.
  sweep_.setInterval(std::clamp(std::min(limits_.idleMs, limits_.requestMs) / 2, 50, 1000));
  connect(&sweep_, &QTimer::timeout, this, [this] { SweepOverdue(); });
}

ScoreboardServer::~ScoreboardServer() {
  if (!http_) return;  // never served: the feed was never ours
  // The viewers before the server: one still waiting to be handed over
  // holds its socket, a child of the server's listener.
  audience_.reset();
  while (http_->hasPendingWebSocketConnections()) http_->nextPendingWebSocketConnection().reset();
  http_.reset();
}

bool ScoreboardServer::Start(const QString& address, quint16 port,
                             const std::vector<std::string>& hosts) {
  // Listen has already told the operator why, so nothing more is said here.
  if (Listen(address, port, hosts) != Listening::Yes) return false;
  Serve();
  return true;
}

ScoreboardServer::Listening ScoreboardServer::Listen(const QString& address, quint16 port,
                                                     const std::vector<std::string>& hosts) {
  QHostAddress host;
  // Only a literal IP address is taken; a host name is not looked up.
  if (!host.setAddress(address)) {
    tell_(std::string(kNotServed) + "\"" + address.toStdString() +
          "\" (scoreboardAddress) is not an IP address." + not_served_ending_);
    return Listening::BadAddress;
  }
  std::vector<QString> names;
  for (const std::string& name : hosts) names.push_back(QString::fromStdString(name));
  http_ = std::make_unique<HttpFront>(limits_, RequestGate(std::move(names)));
  listener_ = http_->Listener();
  // TLS is set before the port is opened, so the first connection already meets it; a UseTls after
  // this point would not reach the listener.
  if (Tls()) listener_->UseTls(tls_);
  if (!listener_->listen(host, port)) {
    std::string line = kNotServed + address.toStdString() + " port " +
                       std::to_string(port) + " cannot be used (" +
                       listener_->errorString().toStdString() + ").";
    // With port 0 the system picks a free port, so the advice to choose another one would not fit.
    if (port != 0 && listener_->serverError() == QAbstractSocket::AddressInUseError) {
      line += " Another program (or another copy of this one) holds it: set scoreboardPort to a "
              "free port (or 0 for no page) in the settings file and start again.";
    }
    tell_(line + not_served_ending_);
    // Dropping http_ destroys the listener as well; listener_ must be cleared with it, or Port and
    // Connections would read a dead object.
    http_.reset();
    listener_ = nullptr;
    return Listening::Refused;
  }
  address_ = address;
  return Listening::Yes;
}

// Needs a Listen that returned Yes: http_, listener_ and address_ are all set there.
void ScoreboardServer::Serve() {
  const QHostAddress host(address_);
  http_->bind(listener_);
  SetUpRoutes();
  RaiseFileLimit(limits_.maxConnections);
  // Made before the connect below, because the slot dereferences audience_.
  audience_ = std::make_unique<Audience>(feed_, *listener_, limits_, Tls());
  connect(http_.get(), &HttpFront::newWebSocketConnection, this, [this] { audience_->AcceptFrom(*http_); });
  sweep_.start();
  // An IPv6 address goes in brackets, so that its own colons are not taken for the one before the
  // port.
  const QString shown = host.protocol() == QAbstractSocket::IPv6Protocol
                            ? QStringLiteral("[%1]").arg(address_)
                            : address_;
  // Port() rather than the port asked for: after a request for port 0 only the listener knows the
  // real one.
  const std::string base = std::string(Tls() ? "https://" : "http://") + shown.toStdString() + ":" +
                           std::to_string(Port());
  tell_("Scoreboard page at " + base + "/");
  if (console_) {
    // This only chooses the wording; no caller is turned away here.
    if (Tls() || host.isLoopback())
      tell_("Operator console at " + base + "/operator");
    else
      tell_("Operator console at " + base +
            "/operator for this machine only: without TLS nobody else is served.");
  }
}

quint16 ScoreboardServer::Port() const { return listener_ ? listener_->serverPort() : 0; }

int ScoreboardServer::Connections() const { return listener_ ? listener_->Open() : 0; }

int ScoreboardServer::Viewers() const { return audience_ ? audience_->Count() : 0; }

qint64 ScoreboardServer::Unsent() const { return audience_ ? audience_->Unsent() : 0; }

void ScoreboardServer::SetUpRoutes() {
  RouteTable& routes = http_->Routes();
  // The lambda keeps the bare pointers, so name and type must outlive the server, as the string
  // literals below do.
  const auto file = [](const char* name, const char* type) {
    return [name, type](const Request&) { return PageFile(name, type); };
  };
  routes.AddPage("GET", "/", file("index.html", "text/html; charset=utf-8"));
  routes.AddPage("GET", "/scoreboard.js", file("scoreboard.js", "text/javascript; charset=utf-8"));
  routes.AddPage("GET", "/scoreboard.css", file("scoreboard.css", "text/css; charset=utf-8"));
  routes.AddPage("GET", "/time.js", file("time.js", "text/javascript; charset=utf-8"));
  routes.AddPage("GET", "/theme.css", file("theme.css", "text/css; charset=utf-8"));
  // Browsers ask for it unbidden; nothing to show, and no error in their console.
  routes.AddPage("GET", "/favicon.ico", [](const Request&) { return PlainReply(204, ""); });
  routes.AddPage("GET", "/state.json", [this](const Request&) {
    Reply reply;
    reply.type = "application/json";
    // Asked of the feed anew for each request, so the reply holds the state as it is at that
    // moment.
    reply.body = feed_.StateJson();
    return reply;
  });
  SetUpLeagueRoutes();
  // A full house is told on the socket itself (AcceptViewers), so the page
  // can show why.
  http_->AddFeed("/live", [] { return true; });
  // The console's own answers, behind the one gate: a request reaching them
  // names this server, and its Origin, when it has one, is this server's.
  if (console_) console_->AddRoutes(routes);
}

// The league's page, and its data when the league's read returns; without
// a league they are not found.
void ScoreboardServer::SetUpLeagueRoutes() {
  RouteTable& routes = http_->Routes();
  const auto league_file = [this](const char* name, const char* type) {
    return [this, name, type](const Request&) {
      // Looked at on each request, not when the routes are set up, so ServeLeague may also come
      // after Serve.
      if (!league_) return PlainReply(404, "Not found.\n");
      return PageFile(name, type);
    };
  };
  routes.AddPage("GET", "/league", league_file("league.html", "text/html; charset=utf-8"));
  routes.AddPage("GET", "/league.js", league_file("league.js", "text/javascript; charset=utf-8"));
  const auto league_data = [this](const std::string& type) {
    return [this, type](const Request& request, RouteTable::Answer answer, RouteTable::Alive) {
      if (!league_) return answer(PlainReply(404, "Not found.\n"));
      const QUrlQuery query(QString::fromStdString(request.query));
      LeagueAsk ask;
      // The content type given to the route also decides what the league is asked for, so a CSV
      // route's type must begin with "text/csv".
      ask.csv = type.starts_with("text/csv");
      ask.player = query.queryItemValue("player", QUrl::FullyDecoded).left(200).toStdString();
      // A match that is present but empty, not a number, or below 1 is not found, rather than
      // falling back to the whole league. /league.json ignores the parameter.
      if (ask.csv && query.hasQueryItem("match")) {
        bool number = false;
        const qlonglong id = query.queryItemValue("match").toLongLong(&number);
        if (!number || id <= 0) return answer(PlainReply(404, "Not found.\n"));
        ask.match = id;
      }
      // The callback may run after this handler has returned, so it holds copies and neither the
      // request nor this.
      league_(ask, [answer, type, ask](bool readable, const std::optional<std::string>& text) {
        // An unreadable league is a passing state, so the client gets a 503 and is asked to try
        // again in 5 seconds; a missing match or player is a plain 404.
        if (!readable) {
          Reply busy = PlainReply(503, "The league cannot be read now.\n");
          busy.headers.emplace_back("Retry-After", "5");
          return answer(busy);
        }
        if (!text) return answer(PlainReply(404, "Not found.\n"));
        Reply reply;
        reply.type = type;
        reply.body = *text;
        if (ask.csv) {
          // Match 12 is saved as league-match-12.csv. The name is built from the parsed number, so
          // no text from the query gets into the header.
          const std::string name = ask.match ? "league-match-" + std::to_string(*ask.match) : "league";
          reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + ".csv\"");
        }
        answer(reply);
      });
    };
  };
  routes.Add("GET", "/league.json", league_data("application/json"));
  routes.Add("GET", "/league.csv", league_data("text/csv; charset=utf-8; header=present"));
}

// Runs on each tick of sweep_, on the server's own event loop.
void ScoreboardServer::SweepOverdue() {
  if (listener_) listener_->CloseOverdue();
}

}  // namespace tarnel::web

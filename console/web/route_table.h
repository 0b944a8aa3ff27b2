// The one table every request of the page's server is answered from, keyed
// by method and path: the spectators' page, the league's and the operator
// console's are rows of it. Plain C++, so a route is answered the same
// whether a socket or a test asks.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::web {

// A request as the gate has admitted it; header values as sent.
struct Request {
  std::string method;  // "GET", "POST", ...; "OTHER" for any HTTP has no name for here
  std::string path;    // without the query
  std::string cookie;  // the Cookie header
  std::string csrf;    // the X-CSRF-Token header
  std::string contentType;
  std::string origin;  // the Origin header, empty when none was sent
  std::string host;    // the Host header
  // The Origin names a page of this server, as the gate judges it.
  bool originOurs = false;
  std::string body;
  std::string client;  // the peer's address
  bool fromLoopback = false;
  bool tls = false;
  std::string query;     // after the "?", as sent
  bool upgrade = false;  // it asks for a WebSocket
};

struct Reply {
  int status = 200;
  std::string type = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond the ones every answer carries
};
Reply PlainReply(int status, std::string text);

class RouteTable {
 public:
  using Answer = std::function<void(Reply)>;
  // Whether whoever asked is still there to be told.
  using Alive = std::function<bool()>;
  // Answers at once, or later (answer kept): at most once.
  using Handler = std::function<void(const Request&, Answer, Alive)>;
  // A route answered at once.
  using Page = std::function<Reply(const Request&)>;

  void Add(const std::string& method, const std::string& path, Handler handler);
  void AddPage(const std::string& method, const std::string& path, Page page);
  // What a request for path is told when no row has its method. Without
  // this, as for a path with no rows: "Only GET." (or not found, for a GET).
  void AddOtherMethods(const std::string& path, Handler handler);

  void Serve(const Request& request, Answer answer, Alive alive) const;

  static Handler Now(Page page);

 private:
  std::map<std::pair<std::string, std::string>, Handler> rows_;  // by method, path
  std::map<std::string, Handler> others_;                        // by path
};

}  // namespace tarnel::web

// Every route of the page's server by method and path, on the wire: with
// the spectators' page alone, and with the league and the operator console
// beside it. Each answer is held to its status, the headers beyond the ones
// every answer carries, and the words of each refusal.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTcpSocket>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/console_model.h"
#include "console/web/operator_auth.h"
#include "console/web/operator_console.h"
#include "console/web/scoreboard_server.h"
#include "match/ports/refusal.h"
#include "match/scoreboard_feed.h"
#include "rules/editions.h"
#include "tests/support/feed_world.h"
#include "tests/support/qt_wait.h"

namespace tarnel::web {
namespace {


// Records what reaches it; every entry answers.
class QuietDesk final : public OperatorDesk {
 public:
  ConsoleModel& Model() override { return model; }
  // Notes who pressed what as "source: control" and accepts it, so a test can tell from the list
  // whether a request got as far as the desk.
  bool Press(const std::string& control, const std::string& source) override {
    pressed.push_back(source + ": " + control);
    return true;
  }
  void Say(const std::string&) override {}
  // This entry never refuses, so the 401 a wrong token gets in the log-in test cannot come from
  // here; the digest set in Serve decides that.
  Refusal LogIn(const Boxes&, const std::string&, std::string*) override { return std::nullopt; }
  Refusal Teleport(const Boxes&, const std::string&) override { return std::nullopt; }
  Refusal MovePlayer(int32_t, const std::string&, const std::string&) override { return std::nullopt; }
  std::string MatchJson() override { return "{}"; }
  std::string ConnectionJson() override { return "{}"; }
  std::string NewestLine() override { return {}; }
  std::string NameOf(int32_t) override { return {}; }
  std::string Program() const override { return "tarnelzone"; }
  std::string RespawnCaption() const override { return "Respawn Point"; }
  bool NamesAuthenticated() override { return false; }
  Refusal Unfinished() override { return std::nullopt; }
  Refusal SettleUnfinished(bool, const std::string&) override { return std::nullopt; }
  void LogAction(const std::string&, const std::string&) override {}

  ConsoleModel model;
  // Compared whole at the end of the console test: had a refused request to act still reached
  // Press, it would show here as an extra entry.
  std::vector<std::string> pressed;
};

// The headers every answer carries, whatever its route.
const char* const kEveryAnswer[] = {"content-security-policy", "x-content-type-options",
                                    "referrer-policy", "cache-control", "content-length"};

// Status stays 0 when no connection was made, or no complete head arrived, within the wait; no
// expectation here has that status, so such a failure shows as a mismatch.
struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // by lower-case name
  std::string body;
};

// Serve starts a server, Ask sends it raw bytes and takes the answer apart, Summary folds that
// answer into one line, and Expect compares the line and then checks the usual headers that
// Summary leaves out. Call Serve first: Ask needs the running server's port and the name kept in
// own.
class WebRoutes : public testing::FeedWorldTest {
 protected:
  // False gives the spectators' page alone; true adds the operator console and the league, both
  // before the server starts. An ASSERT that fails in here leaves this helper but does not by
  // itself end the test that called it.
  void Serve(bool full) {
    server = std::make_unique<ScoreboardServer>(feed, [](const std::string&) {});
    if (full) {
      OperatorAuth auth;
      // Only the digest is given to the console, while the log-in requests below send the plain
      // word TOKEN.
      auth.tokenDigest = Sha256Hex("TOKEN");
      console = std::make_unique<OperatorConsole>(desk, auth, world.clock, world.clock);
      server->SetOperatorConsole(console.get());
      // The league answers at once: "busy" cannot be read, "ghost" and
      // match 9 are not held.
      server->ServeLeague([](const ScoreboardServer::LeagueAsk& ask, ScoreboardServer::LeagueAnswer answer) {
        // False with no text means the league could not be read, and the wire shows 503 with
        // retry-after; true with no text on the next line means nothing is held under that name or
        // number, and shows 404.
        if (ask.player == "busy") return answer(false, std::nullopt);
        if (ask.player == "ghost" || ask.match == 9) return answer(true, std::nullopt);
        answer(true, std::string(ask.csv ? "a,b\n" : "{\"leaderboard\":[]}"));
      });
    }
    // Port 0 lets the system choose a free port, so the server's own name can be put together only
    // after this has succeeded.
    ASSERT_TRUE(server->Start("127.0.0.1", 0));
    own = "127.0.0.1:" + std::to_string(server->Port());
  }

  // One request on a connection of its own; "Host: x" stands for this
  // server's own name, "Origin: x" for its own page.
  Answer Ask(const std::string& method, const std::string& target, std::string headers = "Host: x\r\n",
             const std::string& body = {}) {
    // Replaces every occurrence and goes on searching behind the text just put in, so a
    // replacement is never scanned again. The patterns include the line end, so "Host:
    // evil.example" and a foreign Origin pass through untouched.
    const auto own_name = [&](const std::string& from, const std::string& to) {
      for (std::size_t at = headers.find(from); at != std::string::npos; at = headers.find(from, at + to.size()))
        headers.replace(at, from.size(), to);
    };
    own_name("Host: x\r\n", "Host: " + own + "\r\n");
    own_name("Origin: x\r\n", "Origin: http://" + own + "\r\n");
    std::string request = method + " " + target + " HTTP/1.1\r\n" + headers;
    // These three methods state a length even for an empty body ("Content-Length: 0"), which tells
    // the server that nothing more follows. The others state one only when a body is given.
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
      request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // The blank line ends the head. With no headers at all the request is just its first line and
    // this, which is how the missing Host is tried.
    request += "\r\n" + body;

    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", server->Port());
    Answer answer;
    if (!WaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 3000)) return answer;
    socket.write(QByteArray::fromStdString(request));
    std::string got;
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    // Collects bytes until the answer is complete or the server has closed the connection. The
    // result of the wait is not looked at: a missing head is caught just below, and a body cut
    // short no longer matches its content-length in Expect.
    WaitFor([&] {
      got += socket.readAll().toStdString();
      if (head_end == std::string::npos) {
        head_end = got.find("\r\n\r\n");
        if (head_end == std::string::npos) return socket.state() == QAbstractSocket::UnconnectedState;
        // Only the head is searched, so a body that mentions the header cannot supply the number,
        // and the leading line break ties the match to the start of a header line. This runs once,
        // on the pass that finds the end of the head; later passes reuse the length.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("(?i)\r\ncontent-length: *(\\d+)"))
                                              .match(QString::fromStdString(got.substr(0, head_end)));
        length = m.hasMatch() ? m.captured(1).toULongLong() : 0;
      }
      // The 4 is the blank line's "\r\n\r\n". With the head ending at 200 and the 10 bytes of
      // "Only GET.\n" to come, the answer is complete at 214 bytes. Without a content-length the
      // length is 0 and the end of the head is enough.
      return got.size() >= head_end + 4 + length || socket.state() == QAbstractSocket::UnconnectedState;
    }, 3000);
    if (head_end == std::string::npos) return answer;
    const QStringList lines = QString::fromStdString(got.substr(0, head_end)).split(QStringLiteral("\r\n"));
    // The second word of the status line: "HTTP/1.1 404 Not Found" gives 404.
    answer.status = lines.value(0).section(u' ', 1, 1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
      // Split at the first colon, so a value with colons of its own stays whole.
      const qsizetype colon = lines[i].indexOf(u':');
      std::string& value = answer.headers[lines[i].left(colon).toLower().toStdString()];
      // A header sent twice is joined with " || " instead of being overwritten, so an unexpected
      // repeat shows up in the summary.
      if (!value.empty()) value += " || ";
      value += lines[i].mid(colon + 1).trimmed().toStdString();
    }
    // Everything received after the head is kept, even beyond the stated length, so that Expect
    // can notice surplus bytes as well as missing ones.
    answer.body = got.substr(head_end + 4);
    return answer;
  }

  // The answer in one line: status, the headers beyond the usual ones, and
  // the body; a page's own file is only named, and secrets are masked.
  static std::string Summary(const Answer& answer) {
    // The map hands out headers sorted by name, so expected lines must list them that way too:
    // allow before content-type, and content-type before retry-after or set-cookie.
    std::string line = std::to_string(answer.status);
    for (const auto& [name, value] : answer.headers) {
      if (std::find(std::begin(kEveryAnswer), std::end(kEveryAnswer), name) != std::end(kEveryAnswer)) continue;
      // A cookie's value differs from run to run: "tarnel_operator=abc; Path=/operator" becomes
      // "tarnel_operator=*; Path=/operator". The pattern needs at least one character after the
      // equals sign, so the emptied cookie of a log-out stays "tarnel_operator=;" and can be told
      // from a masked one.
      line += " | " + name + ": " +
              QString::fromStdString(value)
                  .replace(QRegularExpression(QStringLiteral("(tarnel_\\w+)=[^;]+;")), QStringLiteral("\\1=*;"))
                  .toStdString();
    }
    const std::string& type = answer.headers.count("content-type") ? answer.headers.at("content-type") : "";
    const bool file = answer.status == 200 && (type.starts_with("text/html") || type.starts_with("text/css") ||
                                               type.starts_with("text/javascript"));
    std::string body = file ? std::string("<file>") : answer.body;
    // The token differs from session to session, so its value is masked while its presence is
    // still compared.
    body = QString::fromStdString(body)
               .replace(QRegularExpression(QStringLiteral("\"csrf\":\"[^\"]*\"")), QStringLiteral("\"csrf\":*"))
               .toStdString();
    return line + " | " + body;
  }

  void Expect(const std::string& method, const std::string& target, const std::string& summary,
              const std::string& headers = "Host: x\r\n", const std::string& body = {}) {
    SCOPED_TRACE(method + " " + target + " " + headers);
    Answer answer = Ask(method, target, headers, body);
    EXPECT_EQ(Summary(answer), summary);
    // This must come before the next check: indexing the map there adds an empty content-length
    // when the header is missing, and counting afterwards would find it.
    for (const char* name : kEveryAnswer) EXPECT_TRUE(answer.headers.count(name)) << name;
    EXPECT_EQ(answer.headers["content-length"], std::to_string(answer.body.size()));
  }

  // The order matters on the way out. Members are destroyed from the last to the first, so the
  // server goes before the console whose pointer it was given, and the console before the desk it
  // was built on.
  QuietDesk desk;
  std::unique_ptr<OperatorConsole> console;
  std::unique_ptr<ScoreboardServer> server;
  std::string own;
};

const std::vector<std::string> kMethods = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};
const std::vector<std::string> kSpectators = {"/", "/?overlay=1", "/scoreboard.js", "/scoreboard.css",
                                              "/time.js", "/theme.css", "/favicon.ico", "/state.json"};
const std::vector<std::string> kLeague = {"/league", "/league.js", "/league.json", "/league.csv"};
// Ask writes the target as it stands, so the dots in "/../etc/passwd" reach the server without a
// client tidying them away. "/LEAGUE" holds the routes to their exact case.
const std::vector<std::string> kNowhere = {"/nothing", "/index.html", "/page/index.html", "/../etc/passwd",
                                           "/operator/nothing", "/operator.html", "/LEAGUE"};
const std::vector<std::string> kOperatorPages = {"/operator", "/operator/", "/operator.js", "/operator.css"};
const std::vector<std::string> kOperatorChanges = {"/operator/login", "/operator/logout", "/operator/act"};

constexpr const char* kText = "content-type: text/plain; charset=utf-8";
constexpr const char* kJson = "content-type: application/json";
// These constants have the shape Summary produces: status, then the remaining headers by name,
// then the body, with " | " between them. A change to that shape has to be made here too.
const std::string kOnlyGet = std::string("405 | allow: GET | ") + kText + " | Only GET.\n";
const std::string kNotFound = std::string("404 | ") + kText + " | Not found.\n";
const std::string kHtml = "200 | content-type: text/html; charset=utf-8 | <file>";
const std::string kJs = "200 | content-type: text/javascript; charset=utf-8 | <file>";
const std::string kCss = "200 | content-type: text/css; charset=utf-8 | <file>";

// Goes by the ending alone and takes anything else for HTML, so it suits "/", "/?overlay=1" and
// "/operator/" but not paths such as "/state.json" or "/favicon.ico", which the tests treat apart.
std::string PageOf(const std::string& path) {
  if (path.ends_with(".js")) return kJs;
  if (path.ends_with(".css")) return kCss;
  return kHtml;
}

TEST_F(WebRoutes, TheSpectatorsPageAloneAnswersGetAndNothingElse) {
  Serve(false);
  for (const std::string& method : kMethods) {
    for (const std::string& path : kSpectators) {
      // The refusal is the starting point, and GET alone replaces it; HEAD is refused on these
      // paths like the methods that write.
      std::string expected = kOnlyGet;
      if (method == "GET") {
        // A 204 has no body, so its summary ends right after the last separator.
        if (path == "/favicon.ico") expected = std::string("204 | ") + kText + " | ";
        else if (path == "/state.json") expected = "";
        else expected = PageOf(path);
      }
      // Empty marks a GET of /state.json. Its body depends on the match, so it is compared with
      // what the feed itself gives rather than with fixed text.
      if (expected.empty()) {
        Answer state = Ask(method, path);
        EXPECT_EQ(state.status, 200);
        EXPECT_EQ(state.headers["content-type"], "application/json");
        EXPECT_EQ(state.body, feed.StateJson());
        continue;
      }
      Expect(method, path, expected);
    }
    // Without a league and a console, their paths are nowhere.
    for (const std::vector<std::string>* paths : {&kLeague, &kNowhere, &kOperatorPages, &kOperatorChanges})
      for (const std::string& path : *paths) Expect(method, path, method == "GET" ? kNotFound : kOnlyGet);
    // A plain GET without an upgrade is told that this path is for WebSockets; other methods get
    // the usual 405 first.
    Expect(method, "/live", method == "GET" ? std::string("426 | ") + kText + " | A WebSocket only.\n" : kOnlyGet);
  }
  // The gate before any route, for every method.
  for (const std::string& method : {std::string("GET"), std::string("POST"), std::string("HEAD")}) {
    // One path that is served, one that is not and the WebSocket's. The same refusal on all three
    // shows that Host and Origin are judged before the path is looked up.
    for (const std::string& path : {std::string("/"), std::string("/nothing"), std::string("/live")}) {
      Expect(method, path, std::string("400 | ") + kText + " | A request needs a Host header.\n", "");
      Expect(method, path,
             std::string("421 | ") + kText +
                 " | This page is not served under that host name. A name that should reach it (a "
                 "reverse proxy's) belongs in the scoreboardHosts setting.\n",
             "Host: evil.example\r\n");
      Expect(method, path, std::string("403 | ") + kText + " | Not for pages of another origin.\n",
             "Host: x\r\nOrigin: http://evil.example\r\n");
    }
  }
}

TEST_F(WebRoutes, TheLeagueAndTheOperatorConsoleAnswerBesideIt) {
  Serve(true);
  // Operator paths word their refusals as JSON, while the spectators' and league paths use plain
  // text, hence separate constants for the same status.
  const std::string json_only_get = std::string("405 | allow: GET | ") + kJson + R"( | {"error":"Only GET."})";
  const std::string json_only_post =
      std::string("405 | allow: POST | ") + kJson +
      R"( | {"error":"This changes the console: only a POST from its page does that."})";
  for (const std::string& method : kMethods) {
    for (const std::string& path : {std::string("/league"), std::string("/league.js")})
      Expect(method, path, method == "GET" ? PageOf(path == "/league" ? "/" : path) : kOnlyGet);
    for (const std::string& path : kNowhere) Expect(method, path, method == "GET" ? kNotFound : kOnlyGet);
    // Unlike the spectators' pages, these answer HEAD as well as GET.
    for (const std::string& path : kOperatorPages)
      Expect(method, path, method == "GET" || method == "HEAD" ? PageOf(path) : json_only_get);
    for (const std::string& path : kOperatorChanges) {
      // POST is left out here because its answer depends on headers, body and session; the log-in
      // sequence further down tries it.
      if (method != "POST") Expect(method, path, json_only_post);
    }
    Expect(method, "/operator/state",
           method == "GET" || method == "HEAD"
               ? std::string("401 | ") + kJson + R"( | {"error":"Log in first.","passwordLogIn":false})"
               : json_only_get);
  }
  const std::string csv = "content-type: text/csv; charset=utf-8; header=present";
  struct League {
    const char* target;
    std::string summary;
  };
  // The league given in Serve would answer match=x and match=-1 with a text, so their 404 for CSV
  // comes from the server itself. The JSON route answers the same match=x with 200.
  const League league[] = {
      {"/league.json", std::string("200 | ") + kJson + R"( | {"leaderboard":[]})"},
      {"/league.json?player=Ann", std::string("200 | ") + kJson + R"( | {"leaderboard":[]})"},
      {"/league.json?player=ghost", kNotFound},
      {"/league.json?player=busy", std::string("503 | ") + kText + " | retry-after: 5 | The league cannot be read now.\n"},
      {"/league.csv", "200 | content-disposition: attachment; filename=\"league.csv\" | " + csv + " | a,b\n"},
      {"/league.csv?match=7", "200 | content-disposition: attachment; filename=\"league-match-7.csv\" | " + csv + " | a,b\n"},
      {"/league.csv?match=9", kNotFound},
      {"/league.csv?match=x", kNotFound},
      {"/league.csv?match=-1", kNotFound},
      {"/league.csv?player=busy", std::string("503 | ") + kText + " | retry-after: 5 | The league cannot be read now.\n"},
      {"/league.json?match=x", std::string("200 | ") + kJson + R"( | {"leaderboard":[]})"},
  };
  for (const League& l : league) {
    Expect("GET", l.target, l.summary);
    // A POST gets the 405 even for "busy" and "ghost", so the method is judged ahead of what the
    // league would say.
    Expect("POST", l.target, kOnlyGet);
  }

  // The log-in and what it opens, as the console's page asks.
  const std::string page = "Host: x\r\nOrigin: x\r\nContent-Type: application/json\r\n";
  const std::string refused = std::string(" | ") + kJson + R"( | {"error":"Refused: )";
  // With no Origin at all the console refuses, in JSON. The foreign Origin in the next request is
  // stopped by the gate in front of the routes, in plain text.
  Expect("POST", "/operator/login", "403" + refused + R"(the log-in does not come from the operator console\u0027s own page."})",
         "Host: x\r\nContent-Type: application/json\r\n", R"({"secret":"TOKEN"})");
  Expect("POST", "/operator/login", std::string("403 | ") + kText + " | Not for pages of another origin.\n",
         "Host: x\r\nOrigin: http://evil.example\r\nContent-Type: application/json\r\n", R"({"secret":"TOKEN"})");
  Expect("POST", "/operator/login", "415" + refused + R"(the console sends JSON."})",
         "Host: x\r\nOrigin: x\r\nContent-Type: text/plain\r\n", R"({"secret":"TOKEN"})");
  // One byte over the limit, and blanks only: that is no JSON object either, so the 413 shows that
  // size is judged before content.
  Expect("POST", "/operator/login", "413" + refused + R"(the request is too large."})", page,
         std::string(kOperatorBodyLimit + 1, ' '));
  Expect("POST", "/operator/login",
         std::string("400 | ") + kJson +
             R"( | {"error":"Your name: up to 40 letters, digits, blanks, dots, dashes or underscores."})",
         page, R"({"name":"a;b","secret":"TOKEN"})");
  Expect("POST", "/operator/login", std::string("401 | ") + kJson + R"( | {"error":"Wrong operator token."})", page,
         R"({"secret":"guess"})");
  // Asked directly instead of through Expect, because the steps below need the cookie and the CSRF
  // token that Summary masks.
  const Answer in = Ask("POST", "/operator/login", page, R"({"name":"ann","secret":"TOKEN"})");
  EXPECT_EQ(Summary(in), std::string("200 | ") + kJson +
                             " | set-cookie: tarnel_operator=*; Path=/operator; HttpOnly; SameSite=Strict; "
                             R"(Max-Age=43200 | {"csrf":*,"user":"ann"})");
  // A browser sends back only the name and value, so the attributes from the first semicolon on
  // are cut off.
  const std::string cookie = "Cookie: " + in.headers.at("set-cookie").substr(0, in.headers.at("set-cookie").find(';')) + "\r\n";
  const QRegularExpressionMatch csrf =
      QRegularExpression(QStringLiteral("\"csrf\":\"([^\"]+)\"")).match(QString::fromStdString(in.body));
  // Stops the test here, since what follows cannot be asked without the token.
  ASSERT_TRUE(csrf.hasMatch());
  const std::string token = "X-CSRF-Token: " + csrf.captured(1).toStdString() + "\r\n";

  // Reading the state takes the cookie alone; no Origin or CSRF token is needed, unlike for the
  // changes below.
  Answer state = Ask("GET", "/operator/state", "Host: x\r\n" + cookie);
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.headers["content-type"], "application/json");
  EXPECT_NE(state.body.find("\"user\":\"ann\""), std::string::npos);
  // From here each request lacks or spoils one thing and has the rest right: the token, the
  // cookie, the Origin, the content type, then the control's name. So each refusal can be traced
  // to its own cause.
  Expect("POST", "/operator/act", "403" + refused + R"(the request lacks this session\u0027s CSRF token. Reload the page."})",
         page + cookie, R"({"control":"cmdNew"})");
  Expect("POST", "/operator/act", std::string("401 | ") + kJson + R"( | {"error":"Log in first: no session, or it has ended."})",
         page + token, R"({"control":"cmdNew"})");
  Expect("POST", "/operator/act", "403" + refused + R"(the request does not come from the operator console\u0027s own page."})",
         "Host: x\r\nContent-Type: application/json\r\n" + cookie + token, R"({"control":"cmdNew"})");
  Expect("POST", "/operator/act", "415" + refused + R"(the console sends JSON."})",
         "Host: x\r\nOrigin: x\r\nContent-Type: text/plain\r\n" + cookie + token, R"({"control":"cmdNew"})");
  Expect("POST", "/operator/act", std::string("400 | ") + kJson + R"( | {"error":"No control cmdExplode on this console."})",
         page + cookie + token, R"({"control":"cmdExplode"})");
  Expect("POST", "/operator/act", std::string("200 | ") + kJson + R"( | {"notices":[]})", page + cookie + token,
         R"({"control":"cmdNew"})");
  // Exactly one press, under the name given at log-in: the accepted request arrived and the
  // refused ones before it did not.
  EXPECT_EQ(desk.pressed, std::vector<std::string>{"page ann: cmdNew"});
  Expect("POST", "/operator/logout",
         std::string("200 | ") + kJson +
             R"( | set-cookie: tarnel_operator=; Path=/operator; HttpOnly; SameSite=Strict; Max-Age=0 | {"ok":true})",
         page + cookie + token, "{}");
  // The old cookie is sent again although the log-out told the browser to drop it. The 401 shows
  // that the session ended on the server too.
  Expect("GET", "/operator/state", std::string("401 | ") + kJson + R"( | {"error":"Log in first.","passwordLogIn":false})",
         "Host: x\r\n" + cookie);
}

}  // namespace
}  // namespace tarnel::web

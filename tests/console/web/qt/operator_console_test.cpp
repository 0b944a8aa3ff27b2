// The operator console's log-in and requests without a network: hashes and
// the token file, sessions that end, the pace of guesses, and every request
// that must be refused, each changing nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <fstream>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/console_model.h"
#include "console/web/operator_auth.h"
#include "console/web/operator_console.h"
#include "host/virtual_clock.h"
#include "tests/support/operator_request.h"
#include "tests/support/qt_wait.h"

namespace tarnel::web {
namespace {

// Stands in for the desk behind the console: what reaches it is written to done as "source:
// action" and answered with fixed results. A test can then show that a request got through, or did
// not, by comparing done with the exact list it expects.
class FakeDesk final : public OperatorDesk {
 public:
  // Public, so that a test can read boxes and notices directly, beside what the replies say of
  // them.
  ConsoleModel model;
  std::vector<std::string> done;  // "source: control"

  ConsoleModel& Model() override { return model; }
  // Returns true even for cmdStart, whose refusal is only a notice in the model. The test of
  // controls uses this to see that a notice raised during the press is carried in the reply.
  bool Press(const std::string& control, const std::string& source) override {
    done.push_back(source + ": " + control);
    if (control == "cmdStart") model.Notice("Start Game refused: the box says no.");
    return true;
  }
  // Reads the words from the Main box, so the console must have put them there before it calls
  // this.
  void Say(const std::string& source) override { done.push_back(source + ": say " + model.Text(Box::Main)); }
  // Gives an avatar and a problem together, so one reply can be checked for both. The at() throws
  // when txtCit is absent, so a log-in sent to this desk must carry that box.
  std::optional<std::string> LogIn(const Boxes& boxes, const std::string& source, std::string* avatar) override {
    done.push_back(source + ": log in " + boxes.at("txtCit"));
    *avatar = "1";
    return std::string("Citizen Number must be a number.");
  }
  std::optional<std::string> Teleport(const Boxes&, const std::string& source) override {
    done.push_back(source + ": teleport");
    return std::nullopt;
  }
  // Recorded before the team is looked at, so a refused move is in done as well; a move the
  // console refuses itself is not.
  std::optional<std::string> MovePlayer(int32_t session, const std::string& team,
                                        const std::string& source) override {
    done.push_back(source + ": move " + std::to_string(session) + " to " + team);
    if (team == "Nowhere") return std::string("Move refused: there is no team \"Nowhere\".");
    return std::nullopt;
  }
  std::string MatchJson() override { return "{\"status\":{\"phase\":\"waiting\"}}"; }
  std::string ConnectionJson() override { return "{\"state\":\"loggedOut\"}"; }
  std::string NewestLine() override { return model.Text(Box::ChatF); }
  // The same name for every session number; the check of the words list relies on it.
  std::string NameOf(int32_t) override { return "Ann"; }
  std::string Program() const override { return "tarnelzone"; }
  std::string RespawnCaption() const override { return "Respawn Point"; }
  bool NamesAuthenticated() override { return false; }
  std::optional<std::string> Unfinished() override { return unfinished; }
  // A refusal returns before anything is recorded, so done counts only the answers that settled a
  // match. The reset makes the next answer, of either kind, a refusal.
  std::optional<std::string> SettleUnfinished(bool restore, const std::string& source) override {
    if (!unfinished) return std::string("The league holds no match that did not end.");
    unfinished.reset();
    done.push_back(source + ": " + (restore ? "restore" : "keep"));
    return std::nullopt;
  }
  // What the desk offers to restore or keep; nullopt means nothing is pending.
  std::optional<std::string> unfinished;
  void LogAction(const std::string& source, const std::string& action) override {
    logged.push_back(source + ": " + action);
  }
  // Kept apart from done, so that log-in and log-out lines do not upset the exact lists of
  // controls.
  std::vector<std::string> logged;
};

// Gives the shared helper a default limit of three seconds. The call inside must stay qualified:
// plain WaitFor would find this function first and call itself without end.
bool WaitFor(const std::function<bool()>& done, int ms = 3000) { return tarnel::WaitFor(done, ms); }

TEST(OperatorAuth, PasswordHashesMatchTheirPasswordOnly) {
  // The smallest count that HashProblem accepts keeps the test quick.
  const std::string hash = MakePasswordHash("correct horse", kLeastIterations);
  EXPECT_EQ(HashProblem(hash), std::nullopt);
  EXPECT_TRUE(PasswordMatches(hash, "correct horse"));
  EXPECT_FALSE(PasswordMatches(hash, "correct horsE"));
  EXPECT_FALSE(PasswordMatches(hash, ""));
  // Two hashes of one password differ by their salt.
  EXPECT_NE(hash, MakePasswordHash("correct horse", kLeastIterations));
}

TEST(OperatorAuth, MalformedHashesAreRefusedWithTheirReason) {
  const std::string good = MakePasswordHash("pw", kLeastIterations);
  // The inner find stops at the first '$' and the outer one at the second, so this is the tail
  // from the second '$' on. With "pbkdf2-sha256$N$salt$key" it is "$salt$key", and the cases below
  // can change the scheme or the count while the rest stays good.
  const std::string salt_and_key = good.substr(good.find('$', good.find('$') + 1));
  struct Case {
    std::string hash;
    const char* says;
  };
  // Each case names the reason it must be refused with. A count that is no number, "abc", is
  // reported as too few iterations and not as a malformed hash.
  const Case cases[] = {
      {"", "is not a hash"},
      {"plain text password", "is not a hash"},
      {"md5$1000" + salt_and_key, "is not a hash"},
      {"pbkdf2-sha256$1000" + salt_and_key, "fewer than"},
      {"pbkdf2-sha256$abc" + salt_and_key, "fewer than"},
      {"pbkdf2-sha256$10000$!!!$AAAA", "is not a hash"},
      {good.substr(0, good.size() - 4), "is not a hash"},  // a key cut short
  };
  for (const Case& c : cases) {
    const auto problem = HashProblem(c.hash);
    ASSERT_TRUE(problem.has_value()) << c.hash;
    EXPECT_NE(problem->find(c.says), std::string::npos) << *problem;
    // "pw" is the password the good parts were made from, so a match here would mean the damage
    // was overlooked.
    EXPECT_FALSE(PasswordMatches(c.hash, "pw"));
  }
}

TEST(OperatorAuth, TheTokenFileKeepsADigestOnlyItsOwnerMayRead) {
  QTemporaryDir dir;
  // The Tarnel directory does not exist yet, so making the token has to create it too.
  const std::string path = dir.filePath("Tarnel/operator-token").toStdString();
  const TokenFile made = EnsureOperatorToken(path);
  // The refusal is dereferenced only when the assertion fails, which is just when it holds a
  // value.
  ASSERT_FALSE(made.refusal) << *made.refusal;
  // The token is handed out in made only by the call that creates it; from then on there is just
  // its digest to compare with.
  ASSERT_TRUE(made.made);
  EXPECT_TRUE(TokenMatches(made.digest, *made.made));
  struct stat found {};
  ASSERT_EQ(stat(path.c_str(), &found), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions to compare.
  EXPECT_EQ(found.st_mode & 0777, 0600u);
  std::ifstream in(path);
  std::string held((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(held.find(*made.made), std::string::npos) << "the token itself is never stored";

  // Read again: the same digest, no new token.
  const TokenFile again = EnsureOperatorToken(path);
  EXPECT_FALSE(again.made);
  EXPECT_EQ(again.digest, made.digest);

  // Rotation replaces the digest, so the old token stops matching at once while the new one is
  // handed out this one time.
  const TokenFile rotated = RotateOperatorToken(path);
  ASSERT_TRUE(rotated.made);
  EXPECT_FALSE(TokenMatches(rotated.digest, *made.made));
  EXPECT_TRUE(TokenMatches(rotated.digest, *rotated.made));
  EXPECT_FALSE(TokenMatches(rotated.digest, ""));

  // Readable by others, the file is refused even though its contents are still good. The reason
  // tells the operator the remedy, and the digest stays empty so that there is nothing to match a
  // token against.
  chmod(path.c_str(), 0644);
  const TokenFile loose = EnsureOperatorToken(path);
  ASSERT_TRUE(loose.refusal);
  EXPECT_NE(loose.refusal->find("chmod 600"), std::string::npos);
  EXPECT_TRUE(loose.digest.empty());

  const std::string link = dir.filePath("link").toStdString();
  // Back to a private mode, so that being a link is the only reason left to refuse.
  chmod(path.c_str(), 0600);
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_TRUE(EnsureOperatorToken(link).refusal) << "a link is not followed";

  const std::string garbage = dir.filePath("garbage").toStdString();
  { std::ofstream(garbage) << "not a digest\n"; }
  // Private as well, so that the contents alone are what is refused.
  chmod(garbage.c_str(), 0600);
  EXPECT_TRUE(EnsureOperatorToken(garbage).refusal);
}

// As root: a private file of another user, holding the digest of a token
// they chose, lets nobody in (nor is it replaced by a new token).
TEST(OperatorAuth, ATokenFileOfAnotherUserIsRefused) {
  // Only a privileged process may hand a file to another user, so elsewhere the test is skipped
  // and not failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  QTemporaryDir dir;
  const std::string path = dir.filePath("operator-token").toStdString();
  { std::ofstream(path) << Sha256Hex("chosen by them") << "\n"; }
  // Private mode and a well-formed digest leave the owner as the only thing wrong with the file.
  chmod(path.c_str(), 0600);
  ASSERT_EQ(chown(path.c_str(), 12345, 12345), 0);
  // Both ways in are held to the same rule: the one that may make a token and the one that only
  // reads it.
  for (const TokenFile& file : {EnsureOperatorToken(path), ReadOperatorToken(path)}) {
    ASSERT_TRUE(file.refusal);
    EXPECT_EQ(*file.refusal, "The operator token file " + path +
                                 " belongs to another user (uid 12345): make a new token.");
    EXPECT_TRUE(file.digest.empty());
    EXPECT_FALSE(file.made);
  }
  FakeDesk desk;
  VirtualClock clock;
  OperatorAuth auth;
  // The console gets the path and no digest, so the refusal has to hold in its own reading of the
  // file too.
  auth.tokenPath = path;
  OperatorConsole console(desk, auth, clock, clock);
  RouteTable routes;
  console.AddRoutes(routes);
  std::optional<int> status;
  // The secret is the very one whose digest is in the file. A first failure is not delayed, so
  // status is set by the time Serve returns.
  routes.Serve(FromOwnPage("POST", "/operator/login", R"({"secret":"chosen by them"})", 8760, "", ""),
                 [&](Reply r) { status = r.status; }, [] { return true; });
  EXPECT_EQ(status, 401);
  // Root's own file is taken.
  ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
  // Contents and mode are as before; only the owner has changed.
  EXPECT_FALSE(ReadOperatorToken(path).refusal);
}

TEST(OperatorSessions, EndWhenUnusedAndAfterTheirLifetime) {
  VirtualClock clock;
  // In order: 1000 ms unused, 5000 ms of lifetime, and three sessions kept at most.
  OperatorSessions sessions(clock, SessionLimits{1000, 5000, 3});
  const std::string cookie = sessions.Open("ann");
  ASSERT_NE(sessions.Find(cookie), nullptr);
  EXPECT_EQ(sessions.Find(cookie)->name, "ann");
  EXPECT_EQ(sessions.Find("x" + cookie), nullptr);
  EXPECT_EQ(sessions.Find(""), nullptr);
  // Busy, it outlives its idle time, but not its lifetime.
  for (int i = 0; i < 4; ++i) {
    // Each step stays under the 1000 ms limit, and the Find after it counts as use. After four
    // rounds the session is 3600 ms old and still open, which it would not be if idle time ran
    // from its opening.
    clock.Advance(900);
    EXPECT_NE(sessions.Find(cookie), nullptr) << i;
  }
  clock.Advance(1500);  // 5100 since it opened
  EXPECT_EQ(sessions.Find(cookie), nullptr);

  const std::string idle = sessions.Open("bob");
  // Exactly the limit is already too long: a session lives only while its idle time is below 1000
  // ms.
  clock.Advance(1000);
  EXPECT_EQ(sessions.Find(idle), nullptr);

  // The oldest goes when one more opens than are kept.
  const std::string a = sessions.Open("a");
  // A millisecond between openings gives each session its own time, so which one is oldest is
  // never a tie.
  clock.Advance(1);
  const std::string b = sessions.Open("b");
  clock.Advance(1);
  const std::string c = sessions.Open("c");
  clock.Advance(1);
  // The fourth session with room for three, so a, opened 3 ms earlier, makes way.
  const std::string d = sessions.Open("d");
  EXPECT_EQ(sessions.Find(a), nullptr);
  EXPECT_NE(sessions.Find(d), nullptr);
  EXPECT_NE(sessions.Find(b), nullptr);
  EXPECT_NE(sessions.Find(c), nullptr);
}

TEST(LoginThrottle, WrongAnswersWaitLongerEachTimeAndASuccessClears) {
  const std::pair<int, int64_t> delays[] = {{0, 0},    {2, 0},    {3, 250},  {4, 500},
                                            {5, 1000}, {7, 4000}, {8, 8000}, {40, 8000}};
  // Up to two failures cost nothing, the third gives 250 ms, and each one after doubles it until
  // 8000 ms at the eighth. The entry for 40 checks that the cap holds however long the guessing
  // goes on.
  for (const auto& [failures, delay] : delays) EXPECT_EQ(LoginThrottle::DelayAfter(failures), delay);

  VirtualClock clock;
  LoginThrottle throttle(clock);
  std::vector<int64_t> waits;
  for (int i = 0; i < 5; ++i) waits.push_back(throttle.Failed("10.0.0.1"));
  // Failed gives the delay for the failures before this one: the fourth call finds three and
  // returns 250, the fifth finds four and returns 500.
  EXPECT_EQ(waits, (std::vector<int64_t>{0, 0, 0, 250, 500}));
  EXPECT_EQ(throttle.Failed("10.0.0.2"), 0) << "per client";
  throttle.Succeeded("10.0.0.1");
  EXPECT_EQ(throttle.Failures("10.0.0.1"), 0);
  for (int i = 0; i < 5; ++i) throttle.Failed("10.0.0.3");
  // Just past the time after which failures are forgotten, so the client starts again with no
  // wait.
  clock.Advance(LoginThrottle::kForgetMs + 1);
  EXPECT_EQ(throttle.Failures("10.0.0.3"), 0);
  EXPECT_EQ(throttle.Failed("10.0.0.3"), 0);
}

// A console with a session open, and requests made as its page makes them.
class ConsoleRig : public testing::Test {
 protected:
  // The limits are 60000 ms unused, 600000 ms of lifetime and eight sessions. The constructor logs
  // in with cookie and csrf still empty; the reply fills both, and each later Post sends them.
  ConsoleRig() : console(desk, Auth(), clock, clock, SessionLimits{60000, 600000, 8}) {
    console.AddRoutes(routes);
    const Reply reply = Ask(Post("/operator/login", R"({"name":"ann","secret":"TOKEN"})"));
    EXPECT_EQ(reply.status, 200) << reply.body;
    // Only the part before the first ';' is name=value, which is what a browser sends back; the
    // rest are attributes for the browser.
    for (const auto& [name, value] : reply.headers)
      if (name == "Set-Cookie") cookie = value.substr(0, value.find(';'));
    csrf = QJsonDocument::fromJson(QByteArray::fromStdString(reply.body))["csrf"].toString().toStdString();
    // The log-in above has left a line of its own; without this every test would have to allow for
    // it.
    desk.logged.clear();
  }

  // A token digest and no password hash, so log-ins in these tests never join the queue for
  // hashing.
  static OperatorAuth Auth() {
    OperatorAuth auth;
    auth.tokenDigest = Sha256Hex("TOKEN");
    return auth;
  }

  // Reads cookie and csrf at the time of the call, so a test that replaces them changes the
  // requests it makes afterwards, not those already built.
  Request Post(const std::string& path, const std::string& body) {
    return FromOwnPage("POST", path, body, 8760, cookie, csrf);
  }

  // An answer may come after Serve has returned, hence the wait. With none in time the result has
  // status 0, which no test expects, so the failure shows at the caller too.
  Reply Ask(const Request& request) {
    std::optional<Reply> got;
    routes.Serve(request, [&](Reply reply) { got = reply; }, [] { return true; });
    EXPECT_TRUE(WaitFor([&] { return got.has_value(); }));
    return got.value_or(Reply{0, "", "", {}});
  }

  // Built as a Post and then turned into a GET, so it carries the same cookie and origin as the
  // page's other requests.
  QJsonObject State() {
    Request r = Post("/operator/state", "");
    r.method = "GET";
    return QJsonDocument::fromJson(QByteArray::fromStdString(Ask(r).body)).object();
  }

  // The name is pasted in without escaping, so it suits plain control names only.
  static std::string Control(const std::string& name) { return R"({"control":")" + name + R"("})"; }

  static QJsonObject Body(const Reply& reply) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object();
  }

  // A body that is not JSON, or has no error, gives an empty string, so the comparison in the test
  // fails and nothing crashes.
  static std::string Error(const Reply& reply) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body))["error"].toString().toStdString();
  }

  VirtualClock clock;
  FakeDesk desk;
  OperatorConsole console;
  RouteTable routes;
  std::string cookie;
  std::string csrf;
};

TEST_F(ConsoleRig, RefusedRequestsChangeNothing) {
  struct Case {
    const char* name;
    // Changes one thing in a request that would otherwise succeed, so that the status can be due
    // to nothing else.
    std::function<void(Request&)> spoil;
    int status;
    const char* says;
  };
  // Some values are chosen to be near misses. The wrong CSRF token differs in one bit and keeps
  // its length, and the large body is one byte over the limit. Session 4294968296 is 2^32 + 1000,
  // so cutting it to 32 bits would quietly move session 1000.
  const Case cases[] = {
      {"no cookie", [](Request& r) { r.cookie.clear(); }, 401, "Log in first"},
      {"wrong cookie", [](Request& r) { r.cookie = "tarnel_operator=forged"; }, 401, "Log in first"},
      {"another cookie only", [](Request& r) { r.cookie = "theme=dark"; }, 401, "Log in first"},
      {"no CSRF token", [](Request& r) { r.csrf.clear(); }, 403, "CSRF"},
      {"wrong CSRF token", [](Request& r) { r.csrf[0] ^= 1; }, 403, "CSRF"},
      {"no Origin", [](Request& r) { r.origin.clear(); }, 403, "own page"},
      {"foreign Origin", [](Request& r) { r.origin = "http://evil.example"; r.originOurs = false; }, 403, "own page"},
      {"a form", [](Request& r) { r.contentType = "application/x-www-form-urlencoded"; }, 415, "JSON"},
      {"GET", [](Request& r) { r.method = "GET"; }, 405, "POST"},
      {"PUT", [](Request& r) { r.method = "PUT"; }, 405, "POST"},
      {"too large", [](Request& r) { r.body = std::string(kOperatorBodyLimit + 1, ' '); }, 413, "too large"},
      {"not JSON", [](Request& r) { r.body = "cmdStart"; }, 400, "JSON object"},
      {"no such control", [](Request& r) { r.body = R"({"control":"cmdExplode"})"; }, 400, "No control"},
      {"a box that is a column", [](Request& r) { r.body = R"({"control":"edit","box":"txtScore","text":"99"})"; }, 400, "No box"},
      {"another edition's box", [](Request& r) { r.body = R"({"control":"edit","box":"txtSignUp","text":"x"})"; }, 400, "No box"},
      {"a move without a session", [](Request& r) { r.body = R"({"control":"movePlayer","team":"Red"})"; }, 400, "session"},
      {"a move of a session in words", [](Request& r) { r.body = R"({"control":"movePlayer","session":"1000","team":"Red"})"; }, 400, "session"},
      {"a move of a session past 32 bits", [](Request& r) { r.body = R"({"control":"movePlayer","session":4294968296,"team":"Red"})"; }, 400, "No such session"},
      {"from elsewhere without TLS", [](Request& r) { r.fromLoopback = false; r.client = "192.0.2.7"; }, 403, "only to this machine"},
  };
  const std::string frag = desk.model.Text(Box::Frag);
  for (const Case& c : cases) {
    // Made afresh for each case, so one case's damage does not carry into the next.
    Request request = Post("/operator/act", R"({"control":"cmdStart"})");
    c.spoil(request);
    const Reply reply = Ask(request);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_NE(Error(reply).find(c.says), std::string::npos) << c.name << ": " << reply.body;
    // A refusal must not hand the sender the token it lacked.
    EXPECT_EQ(reply.body.find(csrf), std::string::npos) << c.name;
  }
  // The unspoiled request is cmdStart, which the desk would have recorded and answered with a
  // notice, so both lists show whether any case got through.
  EXPECT_TRUE(desk.done.empty());
  EXPECT_TRUE(desk.model.Notices().empty());
  EXPECT_EQ(desk.model.Text(Box::Frag), frag);
}

TEST_F(ConsoleRig, ControlsReachTheDeskWithTheirNoticesAndSource) {
  Reply reply = Ask(Post("/operator/act", R"({"control":"cmdStart"})"));
  EXPECT_EQ(reply.status, 200);
  // The request itself was sound, so the status is 200; that the desk refused it is told only by
  // the notice in the body.
  EXPECT_NE(reply.body.find("Start Game refused: the box says no."), std::string::npos);
  // This edit and the optTime below are settled in the model without the desk, which is why
  // neither is in the list of done actions further down.
  reply = Ask(Post("/operator/act", R"({"control":"edit","box":"txtFrag","text":"12"})"));
  EXPECT_EQ(desk.model.Text(Box::Frag), "12");
  Ask(Post("/operator/act", R"({"control":"optTime"})"));
  EXPECT_FALSE(desk.model.FragLimitSelected());
  Ask(Post("/operator/act", R"({"control":"say","text":"hello"})"));
  // The desk returns an avatar and a problem: the first comes in the reply and the second becomes
  // a notice.
  reply = Ask(Post("/operator/act", R"({"control":"cmdLogin","boxes":{"txtCit":"abc","txtPPW":"pw-9931"}})"));
  EXPECT_NE(reply.body.find("\"avatar\":\"1\""), std::string::npos);
  EXPECT_EQ(desk.model.Notices().back(), "Citizen Number must be a number.");
  reply = Ask(Post("/operator/act", R"({"control":"movePlayer","session":1000,"team":"Red"})"));
  EXPECT_NE(reply.body.find("\"done\":true"), std::string::npos);
  reply = Ask(Post("/operator/act", R"({"control":"movePlayer","session":1000,"team":"Nowhere"})"));
  EXPECT_EQ(desk.model.Notices().back(), "Move refused: there is no team \"Nowhere\".");
  // The source is "page " and the name given at log-in. The refused move is listed because the
  // desk, not the console, turned it down.
  EXPECT_EQ(desk.done, (std::vector<std::string>{"page ann: cmdStart", "page ann: say hello",
                                                 "page ann: log in abc", "page ann: move 1000 to Red",
                                                 "page ann: move 1000 to Nowhere"}));
  // What the page shows: the actions and words it was told, and no secret typed.
  console.NoteAction("window", "End Game");
  // Only the session number is passed; the name shown for it below, "Ann", comes from the desk.
  console.NoteWords(true, 1000, "You were fragged");
  const Request get = [&] {
    Request r = Post("/operator/state", "");
    r.method = "GET";
    return r;
  }();
  reply = Ask(get);
  EXPECT_EQ(reply.status, 200);
  const QJsonObject state = QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object();
  EXPECT_EQ(state["user"].toString(), "ann");
  EXPECT_EQ(state["boxes"]["txtFrag"].toString(), "12");
  EXPECT_EQ(state["actions"][0]["who"].toString(), "window");
  EXPECT_EQ(state["words"][0]["who"].toString(), "Ann");
  // The password typed for cmdLogin above; it is unusual enough that finding it could not be
  // chance.
  EXPECT_EQ(reply.body.find("pw-9931"), std::string::npos);
}

TEST_F(ConsoleRig, TheMatchThatDidNotEndIsOfferedUntilAnswered) {
  const std::string offer = "The league holds a match of tarnelzone that did not end: begun today.";
  EXPECT_FALSE(State().contains("unfinished")) << "nothing pending, nothing offered";
  // Both answers get the same treatment, each starting with a fresh offer and an empty list.
  for (const char* control : {"cmdRestore", "cmdKeepInterrupted"}) {
    desk.done.clear();
    desk.unfinished = offer;
    EXPECT_EQ(State()["unfinished"].toString().toStdString(), offer);
    Reply reply = Ask(Post("/operator/act", Control(control)));
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(Body(reply)["done"].toBool()) << control;
    // One side is made a std::string so that the text is compared; two char pointers would compare
    // addresses.
    EXPECT_EQ(desk.done, (std::vector<std::string>{std::string("page ann: ") +
                                                   (control == std::string("cmdRestore") ? "restore" : "keep")}));
    EXPECT_FALSE(State().contains("unfinished")) << control;
    // A second answer, either one, is the desk's notice, at once and in the list.
    for (const char* again : {"cmdRestore", "cmdKeepInterrupted"}) {
      reply = Ask(Post("/operator/act", Control(again)));
      EXPECT_EQ(reply.status, 200);
      // A refused answer still has status 200. What tells the page that nothing was settled is the
      // absence of done, together with the notice.
      EXPECT_FALSE(Body(reply).contains("done")) << again;
      EXPECT_EQ(Body(reply)["notices"][0].toString(), "The league holds no match that did not end.");
    }
    // Still the one entry from the first answer; the two refused ones added nothing.
    EXPECT_EQ(desk.done.size(), 1u);
    EXPECT_EQ(desk.model.Notices().back(), "The league holds no match that did not end.");
  }
  // Like every control: only from the page, with its token.
  desk.unfinished = offer;
  Request forged = Post("/operator/act", R"({"control":"cmdRestore"})");
  forged.csrf.clear();
  EXPECT_EQ(Ask(forged).status, 403);
  forged = Post("/operator/act", R"({"control":"cmdRestore"})");
  // The text of the Origin and the verdict on it are separate fields of the request, so both are
  // set to make it foreign.
  forged.origin = "http://evil.example";
  forged.originOurs = false;
  EXPECT_EQ(Ask(forged).status, 403);
  // Neither forged request used up the offer, so the operator can still answer it.
  EXPECT_EQ(desk.unfinished, offer);
}

TEST_F(ConsoleRig, SessionsEndAndLoggingOutEndsOne) {
  // Exactly the idle limit the rig sets, with no request since its log-in, so the session has just
  // ended.
  clock.Advance(60000);
  const Reply expired = Ask(Post("/operator/act", R"({"control":"cmdNew"})"));
  EXPECT_EQ(expired.status, 401);
  EXPECT_TRUE(desk.done.empty());

  // A new log-in; then its log-out makes the cookie worthless.
  const Reply fresh = Ask(Post("/operator/login", R"({"secret":"TOKEN"})"));
  // This log-in was sent with the expired cookie and its old CSRF token, so stale ones do not
  // stand in the way of a new session.
  ASSERT_EQ(fresh.status, 200);
  std::string set;
  for (const auto& [name, value] : fresh.headers)
    if (name == "Set-Cookie") set = value;
  EXPECT_NE(set.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set.find("SameSite=Strict"), std::string::npos);
  // The request came over plain HTTP, where a browser may refuse to keep or return a Secure cookie
  // and the operator could not stay logged in.
  EXPECT_EQ(set.find("Secure"), std::string::npos);
  cookie = set.substr(0, set.find(';'));
  csrf = QJsonDocument::fromJson(QByteArray::fromStdString(fresh.body))["csrf"].toString().toStdString();
  // The rig goes on sending the same cookie and CSRF token afterwards, so the 401 that follows
  // shows the session itself is gone, not just the browser's copy.
  EXPECT_EQ(Ask(Post("/operator/logout", "{}")).status, 200);
  EXPECT_EQ(Ask(Post("/operator/act", R"({"control":"cmdNew"})")).status, 401);
  // No name was given this time, so the source is "page operator". The expired session has left no
  // line of its own.
  EXPECT_EQ(desk.logged, (std::vector<std::string>{
                             "page operator: Log in to the operator console from 127.0.0.1",
                             "page operator: Log out of the operator console"}));
}

TEST_F(ConsoleRig, UnderTlsOthersAreServedAndTheCookieIsSecure) {
  Request login = Post("/operator/login", R"({"secret":"TOKEN"})");
  login.tls = true;
  login.fromLoopback = false;
  login.client = "192.0.2.7";
  login.origin = "https://127.0.0.1:8760";
  const Reply reply = Ask(login);
  ASSERT_EQ(reply.status, 200) << reply.body;
  bool secure = false;
  for (const auto& [name, value] : reply.headers)
    if (name == "Set-Cookie") secure = value.ends_with("; Secure");
  EXPECT_TRUE(secure);
}

// Answers recorded as they come; shared, so a late one has somewhere to go.
struct Answers {
  std::shared_ptr<std::vector<int>> statuses = std::make_shared<std::vector<int>>();
  // The callback holds its own copy of the shared pointer, so it may be called after this object
  // is gone.
  OperatorConsole::Answer Take() {
    return [statuses = statuses](Reply r) { statuses->push_back(r.status); };
  }
  std::size_t Count(int status) const { return std::count(statuses->begin(), statuses->end(), status); }
};

TEST_F(ConsoleRig, ARightTokenIsTakenAtOnceWhileWrongAnswersWait) {
  Request wrong = Post("/operator/login", R"({"secret":"guess"})");
  const Request right = Post("/operator/login", R"({"secret":"TOKEN"})");
  Answers answers;
  // The first three failures have no delay, so their answers are already there when the loop ends,
  // with no wait needed.
  for (int i = 0; i < 3; ++i) routes.Serve(wrong, answers.Take(), [] { return true; });
  EXPECT_EQ(*answers.statuses, (std::vector<int>{401, 401, 401})) << "the first failures at once";
  EXPECT_EQ(desk.logged.size(), 3u);
  EXPECT_EQ(desk.logged[0], "operator console: Failed log-in from 127.0.0.1 (as operator)");

  // From here a wrong answer waits; a right one never does, wherever it is
  // from and however many wrong ones wait beside it.
  bool gone_alive = true;
  std::optional<Reply> gone;
  // The fourth failure is the first to be held. The last argument is asked whether the connection
  // is still there, and reads gone_alive by reference, so the change just below is seen when the
  // answer falls due.
  routes.Serve(wrong, [&](Reply r) { gone = r; }, [&] { return gone_alive; });
  gone_alive = false;  // its connection went meanwhile
  // With n places per client and one taken by the gone request, n - 1 of these n + 2 are held and
  // the other three get 429 at once, whatever n is.
  for (std::size_t i = 0; i < kHeldPerClient + 2; ++i) routes.Serve(wrong, answers.Take(), [] { return true; });
  EXPECT_EQ(*answers.statuses, (std::vector<int>{401, 401, 401, 429, 429, 429}))
      << "beyond the places for held answers (the gone one holds one), the rest are told to wait";
  std::optional<Reply> in;
  // The same address has every place for held answers taken at this moment, so a right token must
  // not need one.
  routes.Serve(right, [&](Reply r) { in = r; }, [] { return true; });
  ASSERT_TRUE(in.has_value()) << "answered before Handle returns";
  EXPECT_EQ(in->status, 200) << in->body;

  // The held wrong answers still come, each after its wait; the one whose
  // connection went is dropped.
  ASSERT_TRUE(WaitFor([&] { return answers.Count(401) >= 5; }, 5000));
  // It was the first to be held and had the shortest wait, so it would have come before the later
  // ones just counted.
  EXPECT_FALSE(gone.has_value()) << "an answer for a closed connection is dropped";

  // The right log-in cleared the count: the next failures are at once again.
  const std::size_t before = answers.statuses->size();
  routes.Serve(wrong, answers.Take(), [] { return true; });
  // Counted without a wait, so the answer must have come within Serve.
  EXPECT_EQ(answers.statuses->size(), before + 1);
}

TEST(OperatorConsoleHashing, OneHashAtATimeForAllClientsAndTheLeastFailedFirst) {
  VirtualClock clock;
  FakeDesk desk;
  OperatorAuth auth;
  // With a password set and no token, each guess that is checked costs a full hash, which is the
  // work the queue has to limit.
  auth.passwordHash = MakePasswordHash("the right password", kLeastIterations);
  OperatorConsole console(desk, auth, clock, clock);
  RouteTable routes;
  console.AddRoutes(routes);
  // The client address is what failures are counted by, so setting it makes each request appear to
  // come from a different machine.
  const auto login = [](const std::string& client, const std::string& secret) {
    Request r = FromOwnPage("POST", "/operator/login", R"({"secret":")" + secret + R"("})", 8760, "", "");
    r.client = client;
    return r;
  };
  // A flood from many addresses: one hash under way, kHashesWaiting behind
  // it, the rest told at once to wait, with no hash done for them.
  const std::size_t flood = kHashesWaiting + 6;
  std::vector<std::string> order;
  for (std::size_t i = 0; i < flood; ++i)
    routes.Serve(login("10.0.0." + std::to_string(i), "wrong"),
                   [&order, i](Reply r) { order.push_back(std::to_string(r.status)); },
                   [] { return true; });
  // Compared before any waiting, so the refusals must have come within Serve while no hash had yet
  // answered.
  EXPECT_EQ(order, std::vector<std::string>(flood - kHashesWaiting - 1, "429"));
  // The console's thread is not held meanwhile.
  Request state = login("10.0.0.1", "");
  // A state request without a cookie needs no hash. Its 401 comes within Serve while the queue is
  // still full, which shows that hashing does not block the console.
  state.method = "GET";
  state.path = "/operator/state";
  std::optional<int> answered;
  routes.Serve(state, [&](Reply r) { answered = r.status; }, [] { return true; });
  EXPECT_EQ(answered, 401);
  ASSERT_TRUE(WaitFor([&] { return order.size() == flood; }, 10000));
  // The hash under way and those waiting; the five turned away cost none.
  EXPECT_EQ(console.HashesBegun(), kHashesWaiting + 1);

  // Again, all full, and then the right password from an address that has
  // not failed: it takes the place of one that has, and is checked next.
  order.clear();
  // One more than can wait, so one is under way and the queue is exactly full. All these addresses
  // failed in the flood above.
  for (std::size_t i = 0; i <= kHashesWaiting; ++i)
    routes.Serve(login("10.0.0." + std::to_string(i), "wrong"),
                   [&order](Reply r) { order.push_back(std::to_string(r.status)); },
                   [] { return true; });
  std::string known;
  routes.Serve(login("127.0.0.2", "the right password"),
                 [&](Reply r) {
                   // The prefix marks this answer among the guesses' bare statuses, so its place
                   // in the order can be checked.
                   order.push_back("right " + std::to_string(r.status));
                   // Kept with its attributes, which are checked below; the Max-Age there, 2592000
                   // seconds, is 30 days.
                   for (const auto& [name, value] : r.headers)
                     if (name == "Set-Cookie" && value.starts_with("tarnel_known=")) known = value;
                 },
                 [] { return true; });
  ASSERT_TRUE(WaitFor([&] { return order.size() == kHashesWaiting + 2; }, 10000));
  ASSERT_GE(order.size(), 3u);
  // The one that gave way is told within Serve, before any hash ends. The hash under way is not
  // broken off, so it answers second, and the right password is taken next, ahead of the rest of
  // the queue.
  EXPECT_EQ(order[0], "429") << "the one that gave way";
  EXPECT_EQ(order[1], "401") << "the one under way";
  EXPECT_EQ(order[2], "right 200");
  // The flood began kHashesWaiting + 1 hashes. This round sent kHashesWaiting + 2 requests and one
  // gave way unhashed, which adds the same number again.
  EXPECT_EQ(console.HashesBegun(), 2 * kHashesWaiting + 2);

  // Behind a proxy every log-in has one address: the browser that has
  // logged in before goes ahead of a full queue of guesses all the same.
  ASSERT_TRUE(known.ends_with("; Path=/operator/login; HttpOnly; SameSite=Strict; Max-Age=2592000")) << known;
  order.clear();
  // These guesses have the same address as the right log-in to come, so the count of failures
  // cannot tell them apart and only the cookie can.
  for (std::size_t i = 0; i <= kHashesWaiting; ++i)
    routes.Serve(login("127.0.0.1", "wrong"), [&order](Reply r) { order.push_back(std::to_string(r.status)); },
                   [] { return true; });
  Request again = login("127.0.0.1", "the right password");
  // Put behind another cookie, so it has to be found by name and not by place. The attributes are
  // cut off, as a browser would send it.
  again.cookie = "other=1; " + known.substr(0, known.find(';'));
  routes.Serve(again, [&order](Reply r) { order.push_back("right " + std::to_string(r.status)); },
                 [] { return true; });
  // Waits only for the right log-in and not for the guesses still queued, so the list compared
  // next holds just the first three answers.
  ASSERT_TRUE(WaitFor([&] { return std::find(order.begin(), order.end(), "right 200") != order.end(); }, 10000));
  EXPECT_EQ(order, (std::vector<std::string>{"429", "401", "right 200"}));
}

TEST(OperatorAuth, OnlyTheSealOfThisPasswordHashMakesAKnownBrowser) {
  const std::string hash = MakePasswordHash("the right password", kLeastIterations);
  // The same password with another salt, so a different hash. A browser known under one hash is
  // not known under the other, and making a new hash therefore ends what was sealed with the old
  // one.
  const std::string other = MakePasswordHash("the right password", kLeastIterations);
  const std::string cookie = KnownBrowser(hash, 5000);
  // Keeps the real seal and puts a far later time in front of it. It must fail, or anyone holding
  // a cookie could extend it.
  const std::string forged = "99999999999" + cookie.substr(cookie.find('.'));
  // The cookie made for 5000 is good at 4999 and no longer at 5000. Apart from that and the other
  // hash, the cases are an empty hash, a seal missing or wrong, an empty cookie, and a negative
  // time put in front of a good cookie; all must give false.
  const struct {
    std::string hash, cookie;
    int64_t now;
    bool known;
  } cases[] = {
      {hash, cookie, 4999, true},  {hash, cookie, 5000, false},  {other, cookie, 0, false},
      {"", cookie, 0, false},      {hash, forged, 0, false},     {hash, "5000", 0, false},
      {hash, ".x", 0, false},      {hash, "", 0, false},         {hash, "-1." + cookie, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsKnownBrowser(c.hash, c.cookie, c.now), c.known) << c.cookie << " at " << c.now;
}

}  // namespace
}  // namespace tarnel::web

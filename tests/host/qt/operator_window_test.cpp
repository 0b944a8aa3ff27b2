// The window and the console in the browser at once: both draw one console
// model, so what either does the other shows, and the bot's words reach the
// page through the world it speaks to, without changing what the world hears.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QAbstractButton>
#include <QMessageBox>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/console_model.h"
#include "console/qt/console_window.h"
#include "console/web/operator_console.h"
#include "host/qt/console_program.h"
#include "host/league/league.h"
#include "host/qt/program_services.h"
#include "host/virtual_clock.h"
#include "host/world/sandbox_world.h"
#include "host/world/spoken_world.h"
#include "rules/editions.h"
#include "tests/host/league/league_referee.h"
#include "tests/support/operator_request.h"
#include "tests/support/qt_wait.h"

namespace tarnel {
namespace {

// Port 0 lets the system choose. The probe closes when it goes out of scope, which leaves the
// number for the program to use.
quint16 FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// Runs a whole program, window and page together, on a virtual clock. Requests go straight into
// the route table, so no browser or socket is involved. All set-up is in the constructor and the
// members are public, because one test below builds such an object by hand, where SetUp would not
// run.
class WindowAndPage : public ::testing::Test {
 public:
  // prepare may ask for more settings before the program starts.
  explicit WindowAndPage(const std::function<void(WindowAndPage&)>& prepare = {})
      : world(clock), spoken(world) {
    settings.practicePlayers = 0;
    settings.scoreboardPort = FreePort();
    // The hook runs when the directory and the default settings exist but the program does not, so
    // what it changes is in force from the start.
    if (prepare) prepare(*this);
    options = OperatorOptions{&spoken, dir.filePath("operator-token").toStdString(),
                              [this](const std::string& made) { token = made; }};
    const ConsoleProgram::Clocks clocks{clock, clock};
    // Built last, since settings and options must be complete by now. Both are members declared
    // before the program, so they outlive it.
    program.emplace(spoken, clock, MakeZoneMode(), settings, std::vector<std::string>{}, &clocks, &options);
    program->window().SetNoticeSink([this](const std::string& text) { windowNotices.push_back(text); });
    console = program->operatorConsole();
    if (console) console->AddRoutes(routes);
  }

  // Sends one request as the page would, with the cookie and token of the last login, both empty
  // before it. The reply may come later through the callback, so events are waited on for up to
  // 3000 ms; status 0 means none came.
  web::Reply Ask(const std::string& method, const std::string& path, const std::string& body) {
    const web::Request r = web::FromOwnPage(method, path, body, settings.scoreboardPort, cookie, csrf);
    std::optional<web::Reply> got;
    routes.Serve(r, [&](web::Reply reply) { got = reply; }, [] { return true; });
    WaitFor([&] { return got.has_value(); }, 3000);
    return got.value_or(web::Reply{0, "", "", {}});
  }

  // Logs in with the token the program handed over at start. Only the part of the cookie before
  // the first semicolon is kept, as a browser sends back the name and value without the
  // attributes. Later requests carry it together with the csrf value from the body.
  void LogIn() {
    const web::Reply reply = Ask("POST", "/operator/login", "{\"name\":\"ann\",\"secret\":\"" + token + "\"}");
    ASSERT_EQ(reply.status, 200) << reply.body;
    for (const auto& [name, value] : reply.headers)
      if (name == "Set-Cookie") cookie = value.substr(0, value.find(';'));
    csrf = QJsonDocument::fromJson(QByteArray::fromStdString(reply.body))["csrf"].toString().toStdString();
  }

  QJsonObject State() {
    return QJsonDocument::fromJson(QByteArray::fromStdString(Ask("GET", "/operator/state", "").body)).object();
  }

  // Finds a widget by object name and type, and gives null when either does not match.
  template <class W>
  W* Widget(const char* name) {
    return program->window().findChild<W*>(QString::fromLatin1(name));
  }

  QTemporaryDir dir;
  VirtualClock clock;
  SandboxWorld world;
  SpokenWorld spoken;
  Settings settings;
  OperatorOptions options;
  std::string token;
  std::optional<ConsoleProgram> program;
  web::OperatorConsole* console = nullptr;
  web::RouteTable routes;
  std::vector<std::string> windowNotices;
  std::string cookie;
  std::string csrf;
};

TEST_F(WindowAndPage, EachShowsWhatTheOtherDid) {
  ASSERT_NE(console, nullptr);
  ASSERT_FALSE(token.empty());
  LogIn();

  // The page types in a box and picks an option: the window shows both.
  Ask("POST", "/operator/act", R"({"control":"edit","box":"txtFrag","text":"7"})");
  EXPECT_EQ(Widget<QLineEdit>("txtFrag")->text(), "7");
  Ask("POST", "/operator/act", R"({"control":"optTime"})");
  EXPECT_TRUE(Widget<QRadioButton>("optTime")->isChecked());

  // The window types and clicks: the page reads it, and the window's refusal
  // is the page's notice too.
  Widget<QLineEdit>("txtTime")->setText("later");
  // The page has just chosen the time limit, and the time box holds a word, so Start is refused.
  // That one refusal must appear as a notice in both places.
  Widget<QPushButton>("cmdStart")->click();
  ASSERT_EQ(windowNotices.size(), 1u);
  const QJsonObject state = State();
  EXPECT_EQ(state["boxes"]["txtTime"].toString(), "later");
  EXPECT_FALSE(state["fragLimit"].toBool());
  EXPECT_EQ(state["notices"].toArray().last().toString().toStdString(), windowNotices.back());
  EXPECT_EQ(state["actions"].toArray().last()["who"].toString(), "window");

  // The page's refusal shows in the window as well, from the same rule.
  const web::Reply refused = Ask("POST", "/operator/act", R"({"control":"cmdStart"})");
  const QJsonObject told = QJsonDocument::fromJson(QByteArray::fromStdString(refused.body)).object();
  EXPECT_EQ(told["notices"].toArray().last().toString().toStdString(), windowNotices.back());
  // Two notices, not one: the page's refusal is added to the window's own, with the same text.
  EXPECT_EQ(windowNotices.size(), 2u);
  EXPECT_EQ(windowNotices[0], windowNotices[1]);
  EXPECT_EQ(State()["actions"].toArray().last()["who"].toString(), "page ann");
}

TEST_F(WindowAndPage, TheBotsWordsReachThePageAsTheWorldHearsThem) {
  LogIn();
  std::vector<std::string> said;
  // The recorder sits on the inner world, beneath the layer that copies words to the page, so it
  // sees exactly what gets through.
  world.SetRecorder([&said](const SdkCall& call) {
    if (call.operation == "Say" || call.operation == "Whisper") said.push_back(call.rendered);
  });
  Ask("POST", "/operator/act", R"({"control":"say","text":"Hello field"})");
  spoken.Whisper(1000, "only for you");
  const QJsonArray words = State()["words"].toArray();
  ASSERT_EQ(words.size(), 2);
  // Words said to everyone carry an empty addressee, while a whisper names its session.
  EXPECT_EQ(words[0]["what"].toString(), "Hello field");
  EXPECT_EQ(words[0]["who"].toString(), "");
  EXPECT_EQ(words[1]["who"].toString(), "session 1000");
  // The world heard the same calls it hears without the page.
  world.SetRecorder(nullptr);
  EXPECT_EQ(said, (std::vector<std::string>{"Say(\"Hello field\")", "Whisper(1000, \"only for you\")"}));
}

// The page and the window answer the one offer of a match that did not end.
class UnfinishedMatch : public WindowAndPage {
 protected:
  // The league file must hold a running match before the program opens it, because the offer is
  // made at start.
  UnfinishedMatch()
      : WindowAndPage([](WindowAndPage& rig) {
          const std::string file = rig.dir.filePath("league.sqlite").toStdString();
          tarnel::testing::LeaveAMatchRunning(file);
          rig.settings.league = file;
        }) {}

  // Looked up afresh each time and never stored, since the box disappears once the offer is
  // answered.
  QMessageBox* RestoreBox() { return program->window().findChild<QMessageBox*>("msgRestore"); }

  web::Reply Act(const char* control) {
    return Ask("POST", "/operator/act", std::string(R"({"control":")") + control + R"("})");
  }
  static QJsonObject Body(const web::Reply& reply) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object();
  }
  // Notices pile up in the reply, so the newest is the last.
  std::string NoticeOf(const web::Reply& reply) {
    return Body(reply)["notices"].toArray().last().toString().toStdString();
  }
};

TEST_F(UnfinishedMatch, ThePageRestoresItAndTheWindowStopsAsking) {
  LogIn();
  ASSERT_NE(RestoreBox(), nullptr);
  const QJsonObject offered = State();
  // The page shows only the first paragraph of the box's text, the part before the first blank
  // line.
  EXPECT_EQ(offered["unfinished"].toString(), RestoreBox()->text().section("\n\n", 0, 0));
  EXPECT_NE(offered["unfinished"].toString().indexOf("2 players, 2 frags"), -1)
      << offered["unfinished"].toString().toStdString();

  const web::Reply restored = Act("cmdRestore");
  EXPECT_TRUE(Body(restored)["done"].toBool()) << restored.body;
  // Pending events are run before the look-up, so that closing the box may be left to the event
  // loop.
  QCoreApplication::processEvents();
  EXPECT_EQ(RestoreBox(), nullptr) << "answered on the page, the window asks no more";
  Match& match = program->host().match();
  EXPECT_EQ(match.phase, MatchPhase::Paused);
  EXPECT_EQ(program->window().model().Text(Box::Frag), "7");
  // The restored frags wait for the name: once session 3000 is called Ann, the next tick gives her
  // the 2 kills she had.
  match.table.SetName(3000, "Ann");
  program->host().PumpNow();
  EXPECT_EQ(match.table.Kills(3000), 2);
  const QJsonObject state = State();
  EXPECT_FALSE(state.contains("unfinished"));
  EXPECT_EQ(state["actions"].toArray().last()["who"].toString(), "page ann");
  EXPECT_EQ(state["actions"].toArray().last()["what"].toString(), "Restore the match that did not end");
  EXPECT_NE(program->window().model().Text(Box::ChatF).find("Match restored, paused"), std::string::npos);

  // A second answer, either way, is refused in the page and the window alike.
  for (const char* again : {"cmdKeepInterrupted", "cmdRestore"}) {
    // The first answer is final. Both controls get the same notice, which tells what was done and
    // by whom, and the reply has no done key at all.
    const web::Reply refused = Act(again);
    EXPECT_FALSE(Body(refused).contains("done")) << again;
    EXPECT_EQ(NoticeOf(refused), "The match that did not end was already restored, by page ann.");
    EXPECT_EQ(windowNotices.back(), NoticeOf(refused));
  }
  EXPECT_EQ(match.phase, MatchPhase::Paused);
}

// The same offer answered from the other side: the page's late answer is refused with the window
// named as the one who decided.
TEST_F(UnfinishedMatch, TheWindowKeepsItAndThePageIsToldSo) {
  LogIn();
  ASSERT_NE(RestoreBox(), nullptr);
  RestoreBox()->button(QMessageBox::No)->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(State().contains("unfinished"));
  EXPECT_EQ(NoticeOf(Act("cmdRestore")),
            "The match that did not end was already kept in the league as interrupted, by window.");
  EXPECT_EQ(program->host().match().phase, MatchPhase::Waiting);
  const auto last = testing::Db(*program->league()).LastMatches(5);
  // Up to five matches are asked for, so a single row shows that keeping the match added no second
  // one.
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].row.state, "interrupted");
}

TEST_F(UnfinishedMatch, AMatchBegunKeepsItAndClosesTheBox) {
  LogIn();
  ASSERT_NE(RestoreBox(), nullptr);
  // Starting a new match counts as an answer. It has the effect of No, but the later notice gives
  // the new match as the reason and names nobody.
  Act("cmdStart");
  QCoreApplication::processEvents();
  EXPECT_EQ(RestoreBox(), nullptr);
  EXPECT_FALSE(State().contains("unfinished"));
  EXPECT_EQ(NoticeOf(Act("cmdKeepInterrupted")),
            "The match that did not end was already kept in the league as interrupted: a new match began.");
}

// Nothing is offered without a league, or with one that holds no such match.
TEST(NothingUnfinished, NoOfferAndAnAnswerIsRefused) {
  struct Case {
    bool league;
    const char* says;
  };
  for (const Case c : {Case{false, "No league is kept: there is no match to restore."},
                       Case{true, "The league holds no match that did not end."}}) {
    // A test fixture made by hand, once per case, so that the league can be switched on or off
    // before its program starts. TestBody is pure virtual in the base and needs a body, though
    // nothing calls it.
    class Rig : public WindowAndPage {
     public:
      explicit Rig(bool league)
          : WindowAndPage([league](WindowAndPage& rig) {
              // The file does not exist in the fresh directory, so this league begins without
              // matches; that is the second case.
              if (league) rig.settings.league = rig.dir.filePath("league.sqlite").toStdString();
            }) {}
      void TestBody() override {}
    } rig(c.league);
    rig.LogIn();
    EXPECT_EQ(rig.program->league() != nullptr, c.league);
    EXPECT_EQ(rig.program->window().findChild<QMessageBox*>("msgRestore"), nullptr);
    EXPECT_FALSE(rig.State().contains("unfinished"));
    // The control is answered even when nothing was offered, and the notice tells a missing league
    // from an empty one.
    const web::Reply reply = rig.Ask("POST", "/operator/act", R"({"control":"cmdRestore"})");
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object();
    EXPECT_EQ(body["notices"].toArray().last().toString().toStdString(), c.says);
    EXPECT_FALSE(body.contains("done"));
  }
}

}  // namespace
}  // namespace tarnel

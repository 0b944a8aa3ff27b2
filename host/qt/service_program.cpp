/*
 * Runs a bot on a QCoreApplication with no window, from reading the settings to logging out on a
 * signal. The ConsoleModel stands where a window would: what the host tells it is picked up by
 * LogConsole and written to the log, beside the bot's words, the frags and the actions. The parts
 * are locals of RunServiceProgram that refer to each other, so their order of declaration also
 * sets their lifetimes. SIGTERM and SIGINT come in through a socket pair, since the handler itself
 * may do almost nothing.
 */
#include "host/qt/service_program.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "console/console_model.h"
#include "console/web/operator_auth.h"
#include "console/qt/qt_text.h"
#include "host/bot_host.h"
#include "host/qt/chosen_world.h"
#include "host/qt/program_services.h"
#include "host/qt/qt_timer.h"
#include "host/qt/settings_reader.h"
#include "host/service_host.h"
#include "host/service_log.h"
#include "host/service_login.h"
#include "host/world/spoken_world.h"
#include "match/json_text.h"
#include "match/match_watcher.h"
#include "match/player_table.h"
#include "match/scoreboard.h"
#include "rules/editions.h"

namespace tarnel {
namespace {

// The handler writes to [1] and the notifier in RunServiceProgram reads from [0]. Global, because
// the signal handler is given nothing but the number.
int g_signal_pipe[2] = {-1, -1};

void OnStopSignal(int number) {
  // A signal number fits in one byte: SIGINT is 2, SIGTERM 15.
  const unsigned char byte = static_cast<unsigned char>(number);
  // Nothing else is safe in a handler; the event loop does the rest.
  [[maybe_unused]] const ssize_t n = write(g_signal_pipe[1], &byte, 1);
}

// SIGTERM and SIGINT reach the event loop as a byte on a socket.
bool CatchStopSignals() {
  // Non-blocking, so a full buffer makes the handler's write fail instead of hang; close-on-exec
  // keeps the sockets out of any program started from here.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signal_pipe) != 0)
    return false;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Lets system calls cut short by the signal resume where the system can, instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

// The console's changes that make the log: each new chat-history line once
// (the newest line, or a line added at the bottom), and each notice.
void LogConsole(ConsoleModel& model, ServiceLog& log) {
  model.Listen([&log](const ConsoleChange& change) {
    switch (change.kind) {
      case ConsoleChange::Kind::Text:
        if (change.box == Box::ChatF) log.Write("chat", change.text);
        break;
      case ConsoleChange::Kind::HistoryAppend:
        log.Write("chat", change.text);
        break;
      case ConsoleChange::Kind::Notice:
        log.Write("notice", change.text);
        break;
      default:
        break;
    }
  });
}

// What the bot says and whispers in the world, as the world took it.
void LogWords(SpokenWorld& spoken, BotHost& host, ServiceLog& log) {
  spoken.Listen([&host, &log](const SpokenWords& words) {
    // Zero means the world took it; a result of 5 adds (not sent: Error5) to the line.
    const std::string failed =
        words.result == 0 ? std::string() : " (not sent: Error" + std::to_string(words.result) + ")";
    if (!words.whisper) {
      log.Write("say", words.text + failed);
      return;
    }
    const PlayerTable& table = host.match().table;
    // A session without a row has no name to look up; the line then reads to (12): followed by the
    // words.
    const std::string name = PlayerTable::HasRow(words.session) ? table.Name(words.session) : std::string();
    log.Write("whisper", "to " + name + "(" + std::to_string(words.session) + "): " + words.text + failed);
  });
}

// One line per frag, as JSON, so a script can follow the match.
class FragLog final : public MatchWatcher {
 public:
  // The counts are read from the live table on each call, so match has to outlive this watcher.
  FragLog(const Match& match, ServiceLog& log) : match_(match), log_(log) {}
  void OnFragOf(int32_t shooter, int32_t victim) override {
    const PlayerTable& table = match_.table;
    std::string s, v;
    AppendBoardName(s, table.Name(shooter));
    AppendBoardName(v, table.Name(victim));
    log_.Write("frag", JsonText(Json{{"shooter", s},
                                     {"victim", v},
                                     {"shooterKills", table.Kills(shooter)},
                                     {"shooterDeaths", table.Deaths(shooter)},
                                     {"victimKills", table.Kills(victim)},
                                     {"victimDeaths", table.Deaths(victim)}}));
  }

 private:
  const Match& match_;
  ServiceLog& log_;
};

// Said on standard error and in the log, as the program ends.
void Ending(ConsoleModel& model, const char* program, const std::string& why) {
  // Reaches the log through LogConsole's listener, which must be attached by then.
  model.Notice(why);
  std::fprintf(stderr, "%s: %s\n", program, why.c_str());
}

}  // namespace

int RunServiceProgram(int argc, char** argv, const char* program) {
  std::unique_ptr<GameMode> mode = MakeMode(program);
  if (!mode) return 2;
  QCoreApplication app(argc, argv);
  ServiceLog log(stdout);
  // Done before the rest is built: a signal that comes during start-up waits as a byte in the
  // socket until the event loop runs.
  if (!CatchStopSignals()) {
    std::fprintf(stderr, "%s: cannot catch SIGTERM and SIGINT\n", program);
    return 1;
  }

  const std::string path = SettingsFilePath();
  SettingsRead read = ReadSettingsFile(path);
  const Settings& settings = read.settings;
  SteadyClock clock;
  SystemClock wall;
  QtTimerFactory timers;
  ChosenWorld world(settings, clock);

  // Reads the edition now, because mode is moved into the host further down and is null after
  // that.
  ConsoleModel model(mode->edition().kind);
  // What a window would hold, so the page and the log read alike.
  model.SetLineForm(WidgetLineForm);
  LogConsole(model, log);
  // The bot's own words, for the console in the browser.
  SpokenWorld spoken(world.sdk());
  BotHost host(spoken, model, timers, std::move(mode), settings);
  LogWords(spoken, host, log);
  FragLog frags(host.match(), log);
  // The host is given a pointer to this local, which is destroyed before the host, so every return
  // below has to take it off first.
  host.AddWatcher(&frags);
  host.SetActionLog([&log](const std::string& source, const std::string& action) {
    log.Write("action", source + ": " + action);
  });
  log.Write("start", std::string(program) + " without a window, settings from " + path);
  host.Load();
  for (const std::string& note : read.notes) host.Tell(note);
  const OperatorOptions operator_options{&spoken, OperatorTokenPath(settings), [&log](const std::string& token) {
                                           log.Write("token", web::TokenShownLine(token));
                                         }};
  ProgramServices services(host, model, clock, wall, true, &operator_options);
  if (const auto trouble = services.pageTrouble()) {
    Ending(model, program, trouble->lasting ? "the scoreboard page cannot be served as the settings ask: "
                                              "mend them (or set scoreboardPort=0 for no page)."
                                            : "the scoreboard page cannot be served now: the program "
                                              "ends, to be started again.");
    host.RemoveWatcher(&frags);
    return trouble->lasting ? kSettingsRefused : kPageUnavailable;
  }
  if (const std::optional<std::string> unfinished = services.Unfinished()) {
    // Tests whether the setting is given, not whether it is yes: restoreMatch=no also comes in
    // here and declines the match. Left out, the match waits for an answer.
    if (settings.restoreMatch) {
      host.Tell(*unfinished, LineTopic::Match);
      services.SettleUnfinished(*settings.restoreMatch, "setting restoreMatch");
    } else {
      host.Tell(*unfinished + (services.operatorConsole()
                                   ? " Restore it (paused) or keep it as interrupted on the operator page, "
                                     "or set restoreMatch=yes or restoreMatch=no."
                                   : " Set restoreMatch=yes to restore it (paused) or restoreMatch=no to "
                                     "keep it as interrupted."),
                LineTopic::Match);
    }
  }

  // The password is taken once; nothing started later inherits it, and
  // nothing reading the process's environment finds it.
  const std::optional<std::string> environment_password = TakePasswordVariable();
  ServiceLogin login =
      LoginFromSettings(settings, environment_password ? environment_password->c_str() : nullptr);
  // The first reason found is the one reported, and Start is tried only when there is none.
  Refusal refusal = login.refusal;
  if (!refusal && read.passwordRefused)
    refusal = "The settings file holds a password: the log-in is not made until it is removed.";
  ServiceHost service(host, timers, login.entries);
  if (!refusal) refusal = service.Start();
  if (refusal) {
    Ending(model, program, "not logged in: " + *refusal);
    host.RemoveWatcher(&frags);
    return kSettingsRefused;
  }
  service.WhenHopeless([&](const std::string& why) {
    Ending(model, program, "not logged in: " + why);
    // Makes app.exec below return this status, which the function then returns.
    app.exit(kSettingsRefused);
  });

  QSocketNotifier stop(g_signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, &app, [&] {
    unsigned char number = 0;
    // Nothing to read is no stop: the socket does not block, so read returns -1 and the loop goes
    // on.
    if (::read(g_signal_pipe[0], &number, 1) != 1) return;
    const std::string name = number == SIGINT ? "SIGINT" : "SIGTERM";
    host.Tell("Logging Out (" + name + ").");
    host.Close("signal " + name);
    // A second signal could otherwise run the logging out again before the loop ends.
    stop.setEnabled(false);
    app.quit();
  });
  const int status = app.exec();
  host.RemoveWatcher(&frags);
  return status;
}

}  // namespace tarnel

#include "host/qt/program.h"

#include <QApplication>
#include <QStyleFactory>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "console/web/operator_auth.h"
#include "host/qt/chosen_world.h"
#include "host/qt/command_line.h"
#include "host/qt/console_program.h"
#include "host/qt/font_warnings.h"
#include "host/qt/program_services.h"
#include "host/qt/qt_timer.h"
#include "host/qt/service_program.h"
#include "host/qt/settings_reader.h"
#include "host/world/spoken_world.h"
#include "rules/editions.h"

namespace tarnel {
namespace {

bool Unset(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr || *value == '\0';
}

// Without a display Qt would abort with a message about platform plugins;
// say instead what is missing and how to run anyway.
bool DisplayReachable(const char* program) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  if (Unset("DISPLAY") && Unset("WAYLAND_DISPLAY") && Unset("QT_QPA_PLATFORM")) {
    std::fprintf(stderr,
                 "%s: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                 "Run it under a virtual X server:\n"
                 "  xvfb-run -a build/default/%s\n"
                 "or with no window at all:\n"
                 "  QT_QPA_PLATFORM=offscreen build/default/%s\n"
                 "or as a service, logging in from its settings:\n"
                 "  build/default/%s --headless\n",
                 program, program, program, program);
    return false;
  }
#else
  (void)program;
#endif
  return true;
}

}  // namespace

int RunConsoleProgram(int argc, char** argv, const char* program) {
  std::unique_ptr<GameMode> mode = MakeMode(program);
  if (!mode) return 2;
  // What the command line asks that needs no window is answered first.
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  std::string out, err;
  if (const auto status = AnswerCommandLine(program, arguments, out, err)) {
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return *status;
  }
  if (ReadCommandLine(arguments).options.headless) return RunServiceProgram(argc, argv, program);
  if (!DisplayReachable(program)) return 1;

  DropFontFallbackWarnings();
  QApplication app(argc, argv);
  // The layout is in fixed sizes; one style everywhere keeps it as drawn.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);

  SettingsRead read = ReadSettingsFile(SettingsFilePath());
  const Settings& settings = read.settings;
  SteadyClock clock;
  SystemClock wall;
  QtTimerFactory timers;
  ChosenWorld world(settings, clock);
  // The bot's own words, for the console in the browser.
  SpokenWorld spoken(world.sdk());

  int status = 0;
  {
    const ConsoleProgram::Clocks clocks{clock, wall};
    OperatorOptions operator_options{&spoken, OperatorTokenPath(settings), [](const std::string& token) {
                                       std::printf("%s\n", web::TokenShownLine(token).c_str());
                                       std::fflush(stdout);
                                     }};
    ConsoleProgram program(spoken, timers, std::move(mode), settings, read.notes, &clocks,
                           &operator_options);
    status = app.exec();
  }
  return status;
}

}  // namespace tarnel

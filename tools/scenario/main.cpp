// tarnel-scenario FILE (or - for standard input): runs a console scenario
// offscreen and prints its transcript.
#include <QApplication>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "host/qt/font_warnings.h"
#include "tools/scenario/scenario_runner.h"

namespace {

// The offscreen platform reports what it cannot do (raise a window, size
// hints) and where it keeps its runtime files; standard error is kept for
// the scenario's own message and real warnings.
void QuietPlatformMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (message.startsWith(QLatin1String("This plugin does not support")) ||
      message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
    return;
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  std::cerr << message.toStdString() << '\n';
  if (type == QtFatalMsg) {
    std::cout.flush();
    std::abort();
  }
}

// Whatever ends the runner unplanned still leaves the transcript printed
// so far, and says so.
[[noreturn]] void OnTerminate() {
  std::cout.flush();
  std::cerr << "tarnel-scenario: the runner stopped on an error it could not carry on from"
            << std::endl;
  std::_Exit(tarnel::scenario::kFatalStatus);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tarnel-scenario FILE (or - for standard input)\n";
    return 2;
  }
  const std::string source = argv[1];
  std::ifstream file;
  if (source != "-") {
    file.open(source, std::ios::binary);
    if (!file) {
      std::cerr << "tarnel-scenario: cannot read " << source << "\n";
      return 2;
    }
  }
  // The console is driven, never looked at: no display is needed.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler(QuietPlatformMessages);
  tarnel::DropFontFallbackWarnings();
  int qt_argc = 1;
  QApplication app(qt_argc, argv);

  std::ios::sync_with_stdio(false);
  std::set_terminate(OnTerminate);
  tarnel::scenario::ScenarioRunner runner(std::cout, std::cerr, source == "-" ? "<stdin>" : source);
  return runner.Run(source == "-" ? std::cin : file);
}

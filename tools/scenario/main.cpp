// tarnel-scenario FILE (or - for standard input): runs a console scenario
// offscreen and prints its transcript.
#include <QApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

// Standard input that keeps the program's event loop running while it waits
// for the next line, so a scoreboard page the scenario serves stays
// reachable between commands. Virtual time stands still meanwhile.
class EventLoopInput final : public std::streambuf {
 public:
  explicit EventLoopInput(std::ostream& transcript) : transcript_(transcript) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer_, sizeof buffer_);
      if (n > 0) {
        setg(buffer_, buffer_, buffer_ + n);
        return traits_type::to_int_type(*gptr());
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno != EAGAIN) return traits_type::eof();
      // Whoever feeds the lines sees what the last ones printed before sending more.
      transcript_.flush();
      QSocketNotifier readable(STDIN_FILENO, QSocketNotifier::Read);
      QEventLoop loop;
      QObject::connect(&readable, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
      loop.exec();
    }
  }

 private:
  std::ostream& transcript_;
  char buffer_[4096];
};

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
  if (source != "-") return runner.Run(file);
  const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
  if (flags >= 0) ::fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
  EventLoopInput input_buffer(std::cout);
  std::istream input(&input_buffer);
  const int status = runner.Run(input);
  if (flags >= 0) ::fcntl(STDIN_FILENO, F_SETFL, flags);
  return status;
}

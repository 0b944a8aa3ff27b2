#include "host/qt/console_program.h"

#include <utility>

#include "console/qt/console_window.h"

namespace tarnel {

ConsoleProgram::ConsoleProgram(WorldSdk& sdk, TimerFactory& timers, std::unique_ptr<GameMode> mode,
                               Settings settings) {
  window_ = std::make_unique<ConsoleWindow>(mode->Kind());
  host_ = std::make_unique<BotHost>(sdk, *window_, timers, std::move(mode), std::move(settings));
  window_->Attach(host_.get());
  host_->Load();
  window_->show();
}

ConsoleProgram::~ConsoleProgram() {
  // The window lets go of the host (and closes its dialogs) before the host,
  // which writes to the window, goes away; the window goes last.
  window_->Attach(nullptr);
  host_.reset();
  window_.reset();
}

}  // namespace tarnel

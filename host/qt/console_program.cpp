/*
 * Ties one console window to one host and, when clocks are given, to the services around them. The
 * window is made first because the host writes to its model, and the services come last because
 * they use both. An unfinished match is then offered in a box that does not hold up the program,
 * so the question may be settled elsewhere while it is open. Teardown runs in the opposite
 * direction.
 */
#include "host/qt/console_program.h"

#include <utility>

#include "console/console_model.h"
#include "console/qt/console_window.h"
#include "host/qt/login_dialog.h"
#include "host/qt/teleport_dialog.h"
#include "console/qt/qt_text.h"
#include "host/league/league.h"
#include "host/qt/program_services.h"

#include <QMessageBox>

namespace tarnel {

ConsoleProgram::ConsoleProgram(WorldSdk& sdk, TimerFactory& timers, std::unique_ptr<GameMode> mode,
                               Settings settings,
                               const std::vector<std::string>& settings_notes,
                               const Clocks* clocks, const OperatorOptions* operator_options) {
  // Reads the edition before the next line moves mode into the host.
  window_ = std::make_unique<ConsoleWindow>(mode->edition());
  host_ = std::make_unique<BotHost>(sdk, window_->model(), timers, std::move(mode), std::move(settings));
  window_->Attach(host_.get());
  ConsoleWindow* window = window_.get();
  QObject::connect(window, &ConsoleWindow::logInChosen, window, [this, window] {
    window->ShowForm(login_, [window](BotHost& host) { return new LoginDialog(host, window->model(), window); });
  });
  QObject::connect(window, &ConsoleWindow::teleportChosen, window, [this, window] {
    window->ShowForm(teleport_,
                     [window](BotHost& host) { return new TeleportDialog(host, window->model(), window); });
  });
  host_->Load();
  for (const std::string& note : settings_notes) host_->Tell(note);
  window_->show();

  // services_ stays null from here on, which is why the accessors below test it.
  if (clocks == nullptr) return;
  // The desktop programs keep a league only when asked to.
  services_ = std::make_unique<ProgramServices>(*host_, window_->model(), clocks->steady,
                                                clocks->wall, false, operator_options);
  if (services_->league()) OfferRestore();
}

void ConsoleProgram::OfferRestore() {
  const std::optional<std::string> unfinished = services_->Unfinished();
  if (!unfinished) return;
  // Asked once, without blocking the turns: the window goes on meanwhile.
  auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Restore Match"),
                              ToQt(*unfinished + "\n\nRestore it, paused?"),
                              QMessageBox::Yes | QMessageBox::No, window_.get());
  box->setObjectName(QStringLiteral("msgRestore"));
  // The box deletes itself once closed; restore_box_ is a QPointer and turns null with it, so it
  // never dangles.
  box->setAttribute(Qt::WA_DeleteOnClose);
  restore_box_ = box;
  QObject::connect(box, &QMessageBox::finished, window_.get(), [this](int answer) {
    // Cleared before settling, so the WhenSettled callback finds no box to close if this very
    // answer sets it off.
    restore_box_.clear();
    if (!services_) return;
    if (auto refusal = services_->SettleUnfinished(answer == QMessageBox::Yes, kFromWindow))
      model().Notice(*refusal);
  });
  // Answered elsewhere (the page, a match begun): the box has nothing left to ask.
  services_->WhenSettled([this] {
    if (!restore_box_) return;
    QMessageBox* open = restore_box_;
    restore_box_.clear();
    // Disconnected first: closing emits finished, which the handler above would take as the
    // operator's No and settle again.
    open->disconnect(window_.get());
    open->close();
  });
  // open() returns at once, unlike exec(), which would run its own event loop here.
  box->open();
}

league::League* ConsoleProgram::league() { return services_ ? services_->league() : nullptr; }

ConsoleModel& ConsoleProgram::model() { return window_->model(); }

web::OperatorConsole* ConsoleProgram::operatorConsole() {
  return services_ ? services_->operatorConsole() : nullptr;
}

web::ScoreboardServer* ConsoleProgram::scoreboard() {
  return services_ ? services_->scoreboard() : nullptr;
}

ConsoleProgram::~ConsoleProgram() {
  // The window lets go of the host (and closes its dialogs) before the host,
  // which writes to the window, goes away; the window goes last.
  window_->Attach(nullptr);
  // The services hold references to the host and the window's model, so they go before both.
  services_.reset();
  host_.reset();
  window_.reset();
}

}  // namespace tarnel

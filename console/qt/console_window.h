// frmMain: the operator console. Lays out the controls of one edition, draws
// the console model as it listens to it and writes the operator's edits back,
// and forwards every event to the BotHost; it holds no rules and no state of
// the console's own: the model is what the host writes.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "match/edition.h"
#include "console/console_model.h"

namespace tarnel {

class BotHost;

class ConsoleWindow final : public QMainWindow {
  Q_OBJECT

 public:
  // With a model of its own, or drawing one that outlives it.
  explicit ConsoleWindow(const Edition& edition, QWidget* parent = nullptr);
  ConsoleWindow(const Edition& edition, ConsoleModel& model, QWidget* parent = nullptr);
  ~ConsoleWindow() override;

  ConsoleModel& model();

  // Every button, key, Log Out and close goes to the host from now on.
  void Attach(BotHost* host);

  // Shows a dialog as one of the window's forms, made by make; while the one
  // in slot is open it comes to the front as it is instead. Nothing opens
  // while no host is attached.
  void ShowForm(QPointer<QWidget>& slot, const std::function<QWidget*(BotHost&)>& make);

  // Notices go to the sink instead of a message box (the scenario runner).
  void SetNoticeSink(std::function<void(const std::string&)> sink);

  // The open forms (frmMain, frmLogIn, frmTeleport) in the order they opened.
  std::vector<QWidget*> OpenForms() const;
  // An open form by name, or null.
  QWidget* Form(const QString& name) const;

 signals:
  // The Control menu's dialogs; the program opens them with ShowForm.
  void logInChosen();
  void teleportChosen();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Impl;
  struct FrameLabel {
    const char* name;
    const char* caption;
    int left, top, width;
  };
  struct FrameBox {
    const char* name;
    Box role;
    int left, top, width;
  };
  std::vector<QWidget*> AddLabelledBoxes(QWidget* frame, std::initializer_list<FrameLabel> labels,
                                         std::initializer_list<FrameBox> boxes);
  void BuildMenus();
  void BuildChatArea(QWidget* client);
  void BuildScoreboard(QWidget* client);
  void BuildGameControls(QWidget* client, const Edition& edition);
  void BuildEditionControls(QWidget* client, EditionKind kind);
  void BuildTabOrder(EditionKind kind);
  void FollowModel();
  void ShowNotice(const std::string& text);

  std::unique_ptr<Impl> d_;
};

}  // namespace tarnel

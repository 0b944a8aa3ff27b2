// frmMain: the operator console. Lays out the controls of one edition,
// implements ConsoleView for the handlers and forwards every event to the
// BotHost; it holds no rules.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "console/console_view.h"
#include "match/game_mode.h"

class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace tarnel {

class BotHost;

class ConsoleWindow final : public QMainWindow, public ConsoleView {
  Q_OBJECT

 public:
  explicit ConsoleWindow(EditionKind kind, QWidget* parent = nullptr);
  ~ConsoleWindow() override;

  // Every button, key, menu item and close goes to the host from now on.
  void Attach(BotHost* host);

  // Notices go to the sink instead of a message box (the scenario runner).
  void SetNoticeSink(std::function<void(const std::string&)> sink);

  // The open forms (frmMain, frmLogIn, frmTeleport) in the order they opened.
  std::vector<QWidget*> OpenForms() const;
  // An open form by name, or null.
  QWidget* Form(const QString& name) const;

  // --- ConsoleView
  std::string Text(Box box) const override;
  void SetText(Box box, const std::string& text) override;
  void PrependHistoryLine(const std::string& line) override;
  void AppendHistoryLine(const std::string& line) override;
  std::size_t HistoryLineCount() const override;
  void TrimHistory(std::size_t max_lines) override;
  LineStyle NewestLineStyle() const override;
  void SetNewestLineStyle(const LineStyle& style) override;
  bool FragLimitSelected() const override;
  std::string Caption() const override;
  void SetCaption(const std::string& caption) override;
  void Notice(const std::string& text) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Impl;
  Impl* d_;
};

}  // namespace tarnel

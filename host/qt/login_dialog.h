// frmLogIn: collects the bot's entries and runs the connection sequence.
// A fresh dialog each time it opens; it deletes itself when it closes.
#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace tarnel {

class BotHost;
class ConsoleView;

class LoginDialog final : public QWidget {
  Q_OBJECT

 public:
  // Refusals are shown through console's notices.
  LoginDialog(BotHost& host, ConsoleView& console, QWidget* parent);

 private:
  void LogIn();

  BotHost& host_;
  ConsoleView& console_;
  QPushButton* cmdLogin_;
  QLineEdit* txtCit_;
  QLineEdit* txtPPW_;
  QLineEdit* txtBot_;
  QLineEdit* txtWorld_;
  QLineEdit* txtZ_;
  QLineEdit* txtX_;
  QLineEdit* txtY_;
  QLineEdit* txtYaw_;
  QLineEdit* txtAv_;
  QPushButton* cmdCancel_;
};

}  // namespace tarnel

// frmTeleport: moves, turns or re-skins the bot. A fresh dialog each time it
// opens; it deletes itself when it closes.
#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace tarnel {

class BotHost;
class ConsoleView;

class TeleportDialog final : public QWidget {
  Q_OBJECT

 public:
  // Refusals are shown through console's notices.
  TeleportDialog(BotHost& host, ConsoleView& console, QWidget* parent);

 private:
  void Teleport();

  BotHost& host_;
  ConsoleView& console_;
  QLineEdit* txtAv_;
  QLineEdit* txtYaw_;
  QLineEdit* txtY_;
  QLineEdit* txtX_;
  QLineEdit* txtZ_;
  QPushButton* cmdTeleport_;
  QPushButton* cmdCancel_;
};

}  // namespace tarnel

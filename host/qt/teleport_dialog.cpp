/*
 * Builds a small tool window of five text boxes and two buttons, and hands what was typed to the
 * bot host. The constructor places the widgets, links them in tab order and connects the buttons.
 * Teleport() gathers the box texts unparsed and passes them on; a refusal goes to the console's
 * notices and leaves the window open, while acceptance closes it.
 */
#include "host/qt/teleport_dialog.h"

#include <QLineEdit>
#include <QPushButton>

#include "console/qt/qt_text.h"
#include "console/qt/widget_parts.h"
#include "host/bot_host.h"

namespace tarnel {

using namespace widget_parts;

TeleportDialog::TeleportDialog(BotHost& host, ConsoleView& console, QWidget* parent)
    : QWidget(parent), host_(host), console_(console) {
  SetUpToolWindow(this, QStringLiteral("frmTeleport"), QStringLiteral("Teleport To..."), 2685,
                  1680);

  AddLabel(this, "Label1", QStringLiteral("NS"), 120, 120, 375, 255);
  AddLabel(this, "Label2", QStringLiteral("WE"), 1440, 120, 375, 255);
  AddLabel(this, "Label3", QStringLiteral("Alt"), 120, 720, 375, 255);
  AddLabel(this, "Label4", QStringLiteral("Rotation"), 960, 720, 615, 255);
  AddLabel(this, "Label5", QStringLiteral("Avatar"), 1920, 720, 615, 375, /*right_aligned=*/true);

  // Made in tab order, so the focus chain is that order too.
  txtAv_ = AddBox(this, "txtAv", 2040, 960, 495, 285);
  txtYaw_ = AddBox(this, "txtYaw", 1080, 960, 495, 285);
  txtY_ = AddBox(this, "txtY", 120, 960, 495, 285);
  txtX_ = AddBox(this, "txtX", 1440, 360, 1095, 285);
  txtZ_ = AddBox(this, "txtZ", 120, 360, 1095, 285);
  cmdTeleport_ = AddButton(this, "cmdTeleport", QStringLiteral("Teleport"), 120, 1320, 1095, 255);
  // "Cacnel" is the dialog's own caption, spelling and all.
  cmdCancel_ = AddButton(this, "cmdCancel", QStringLiteral("Cacnel"), 1440, 1320, 1095, 255);

  QWidget* order[] = {txtAv_, txtYaw_, txtY_, txtX_, txtZ_, cmdTeleport_, cmdCancel_};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  txtAv_->setFocus();

  connect(cmdTeleport_, &QPushButton::clicked, this, &TeleportDialog::Teleport);
  connect(cmdCancel_, &QPushButton::clicked, this, &QWidget::close);
}

void TeleportDialog::Teleport() {
  TeleportEntries entries;
  // The X box stands under the WE label and the Z box under NS, so X fills we, Z fills ns and Y
  // fills alt.
  entries.we = WidgetText(txtX_);
  entries.alt = WidgetText(txtY_);
  entries.ns = WidgetText(txtZ_);
  entries.rotation = WidgetText(txtYaw_);
  entries.avatar = WidgetText(txtAv_);
  // A refusal keeps the typed texts in place, so one entry can be corrected and sent again.
  if (const Refusal refusal = host_.Teleport(entries)) {
    console_.Notice(*refusal);
    return;
  }
  close();
}

}  // namespace tarnel

/*
 * Lays out a fixed form of nine text boxes and two buttons, then hands everything typed to the
 * host in one call. A click on Log In runs LogIn, which copies the boxes into a LoginEntries and
 * passes it on. A refusal is shown through the console and leaves the form open; otherwise the
 * form closes. Nothing is checked here, so it is the host that decides whether the entries will
 * do.
 */
#include "host/qt/login_dialog.h"

#include <QLineEdit>
#include <QPushButton>

#include "console/qt/qt_text.h"
#include "console/qt/widget_parts.h"
#include "host/bot_host.h"

namespace tarnel {

using namespace widget_parts;

LoginDialog::LoginDialog(BotHost& host, ConsoleView& console, QWidget* parent)
    : QWidget(parent), host_(host), console_(console) {
  SetUpToolWindow(this, QStringLiteral("frmLogIn"), QStringLiteral("Log In"), 5685, 1875);

  AddLabel(this, "Label1", QStringLiteral("Citizen Number"), 120, 120, 1215, 255);
  AddLabel(this, "Label2", QStringLiteral("PPW"), 120, 720, 615, 255);
  AddLabel(this, "Label3", QStringLiteral("Bot Name"), 1560, 120, 855, 255);
  AddLabel(this, "Label4", QStringLiteral("World"), 1560, 720, 495, 255);
  AddLabel(this, "Label5", QStringLiteral("NS"), 3120, 120, 375, 255);
  AddLabel(this, "Label6", QStringLiteral("Alt"), 3120, 720, 375, 255);
  AddLabel(this, "Label7", QStringLiteral("WE"), 4440, 120, 375, 255);
  AddLabel(this, "Label8", QStringLiteral("Rotation"), 3960, 720, 615, 255);
  AddLabel(this, "Label9", QStringLiteral("Avatar"), 4920, 720, 615, 375);

  // Made in tab order, so the focus chain is that order too.
  cmdLogin_ = AddButton(this, "cmdLogin", QStringLiteral("Log In"), 2760, 1320, 1335, 375);
  txtCit_ = AddBox(this, "txtCit", 120, 360, 1335, 285);
  txtPPW_ = AddBox(this, "txtPPW", 120, 960, 1335, 285);
  txtPPW_->setEchoMode(QLineEdit::Password);
  txtBot_ = AddBox(this, "txtBot", 1560, 360, 1335, 285);
  txtWorld_ = AddBox(this, "txtWorld", 1560, 960, 1335, 285);
  // These names do not follow the labels: txtZ_ stands under NS, txtX_ under WE, txtY_ under Alt.
  // LogIn pairs them the same way, so a box moved here must keep its entry there.
  txtZ_ = AddBox(this, "txtZ", 3120, 360, 1095, 285);
  txtX_ = AddBox(this, "txtX", 4440, 360, 1095, 285);
  txtY_ = AddBox(this, "txtY", 3120, 960, 615, 285);
  txtYaw_ = AddBox(this, "txtYaw", 3960, 960, 615, 285);
  txtAv_ = AddBox(this, "txtAv", 4920, 960, 615, 285);
  cmdCancel_ = AddButton(this, "cmdCancel", QStringLiteral("Cancel"), 4200, 1320, 1335, 375);

  QWidget* order[] = {cmdLogin_, txtCit_, txtPPW_, txtBot_, txtWorld_, txtZ_,
                      txtX_,     txtY_,   txtYaw_, txtAv_,  cmdCancel_};
  // Links each widget to the one before it, so eleven widgets take ten calls, from cmdLogin_ to
  // txtCit_ up to txtAv_ to cmdCancel_.
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  cmdLogin_->setFocus();

  connect(cmdLogin_, &QPushButton::clicked, this, &LoginDialog::LogIn);
  connect(cmdCancel_, &QPushButton::clicked, this, &QWidget::close);
}

void LoginDialog::LogIn() {
  LoginEntries entries;
  entries.citizen = WidgetText(txtCit_);
  entries.password = WidgetText(txtPPW_);
  entries.botName = WidgetText(txtBot_);
  entries.world = WidgetText(txtWorld_);
  entries.ns = WidgetText(txtZ_);
  entries.we = WidgetText(txtX_);
  entries.alt = WidgetText(txtY_);
  entries.rotation = WidgetText(txtYaw_);
  entries.avatar = WidgetText(txtAv_);
  const Refusal refusal = host_.LogIn(entries);
  // The sequence fills an empty Avatar box with its default.
  if (entries.avatar != WidgetText(txtAv_)) SetWidgetText(txtAv_, entries.avatar);
  // The boxes keep what was typed, so the operator can correct one entry and click again.
  if (refusal) {
    console_.Notice(*refusal);
    return;
  }
  close();
}

}  // namespace tarnel

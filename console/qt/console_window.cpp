#include "console/qt/console_window.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "console/qt/qt_text.h"
#include "console/qt/widget_parts.h"
#include "host/bot_host.h"
#include "host/qt/login_dialog.h"
#include "host/qt/teleport_dialog.h"

namespace tarnel {

using namespace widget_parts;

namespace {

constexpr std::size_t kBoxCount = static_cast<std::size_t>(Box::SignUp) + 1;

// Qt reads "[*]" in a title as the modified marker; a caption shows as typed.
QString TitleText(const std::string& caption) {
  return ToQt(caption).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

// The chat history's layout. Qt's plain-text layout keeps track of its
// widest block to size a horizontal scroll bar, and whenever that block is
// laid out narrower (or the block it thinks is widest was cut or moved) it
// measures every block of the document again: with a long history, pushing
// a line would then cost the whole history at each repaint. The history
// wraps and has no horizontal scroll bar, so its blocks are laid out here
// the same way but without that bookkeeping.
class HistoryLayout final : public QPlainTextDocumentLayout {
 public:
  // The box wraps its lines at the width of its viewport.
  HistoryLayout(QTextDocument* document, const QPlainTextEdit* box)
      : QPlainTextDocumentLayout(document), box_(box) {}

  QRectF blockBoundingRect(const QTextBlock& block) const override {
    if (block.isValid() && block.layout()->lineCount() == 0)
      const_cast<HistoryLayout*>(this)->LayOut(block);
    return QPlainTextDocumentLayout::blockBoundingRect(block);
  }

 private:
  void LayOut(const QTextBlock& block) {
    QTextDocument* doc = document();
    const qreal margin = doc->documentMargin();
    QTextLayout* layout = block.layout();
    const QTextOption option = doc->defaultTextOption();
    layout->setTextOption(option);
    qreal extra = 0;
    if (option.flags() & QTextOption::AddSpaceForLineAndParagraphSeparators)
      extra = QFontMetricsF(block.charFormat().font()).horizontalAdvance(QChar(0x21B5));
    qreal width = box_->viewport()->width() > 0 ? box_->viewport()->width() : qreal(INT_MAX);
    width -= 2 * margin + extra;
    qreal height = 0;
    layout->beginLayout();
    for (;;) {
      QTextLine line = layout->createLine();
      if (!line.isValid()) break;
      line.setLeadingIncluded(true);
      line.setLineWidth(width);
      line.setPosition(QPointF(margin, height));
      height += line.height();
      if (line.leading() < 0) height += std::ceil(line.leading());
    }
    layout->endLayout();
    const int lines_before = doc->lineCount();
    QTextBlock(block).setLineCount(block.isVisible() ? layout->lineCount() : 0);
    // A wrapped line changes the scroll range; tell the view once, later,
    // rather than from inside its own measuring.
    if (doc->lineCount() != lines_before && !size_change_pending_) {
      size_change_pending_ = true;
      QMetaObject::invokeMethod(
          this,
          [this] {
            size_change_pending_ = false;
            emit documentSizeChanged(documentSize());
          },
          Qt::QueuedConnection);
    }
  }

  const QPlainTextEdit* box_;
  bool size_change_pending_ = false;
};

}  // namespace

class ConsoleWindow::Impl {
 public:
  EditionKind kind;
  BotHost* host = nullptr;
  std::function<void(const std::string&)> noticeSink;
  std::string caption;
  bool closed = false;

  std::array<QWidget*, kBoxCount> boxes{};
  QLineEdit* txtMain = nullptr;
  QPlainTextEdit* txtChatF = nullptr;
  QPlainTextEdit* txtChat = nullptr;
  QRadioButton* optFrag = nullptr;
  QRadioButton* optTime = nullptr;

  QPointer<LoginDialog> login;
  QPointer<TeleportDialog> teleport;
  std::vector<QPointer<QWidget>> dialogs;  // in the order they opened
  std::vector<QPointer<QMessageBox>> notices;

  explicit Impl(EditionKind k) : kind(k) {}

  void SetBox(Box box, QWidget* widget) { boxes[static_cast<std::size_t>(box)] = widget; }
  QWidget* BoxWidget(Box box) const { return boxes[static_cast<std::size_t>(box)]; }

  void CloseDialogs() {
    for (const QPointer<QWidget>& dialog : dialogs)
      if (dialog) dialog->close();
    dialogs.clear();
  }

  void CloseNotices() {
    for (const QPointer<QMessageBox>& notice : notices)
      if (notice) notice->close();
    notices.clear();
  }

  // A form already open comes to the front as it is; otherwise a fresh one.
  template <class Dialog>
  void Show(QPointer<Dialog>& slot, ConsoleWindow* window) {
    if (slot && slot->isVisible()) {
      slot->raise();
      slot->activateWindow();
      return;
    }
    if (!host) return;
    slot = new Dialog(*host, *window, window);
    std::erase_if(dialogs, [](const QPointer<QWidget>& d) { return !d || !d->isVisible(); });
    dialogs.emplace_back(slot.data());
    slot->show();
  }
};

ConsoleWindow::ConsoleWindow(EditionKind kind, QWidget* parent)
    : QMainWindow(parent), d_(new Impl(kind)) {
  const bool zone = kind == EditionKind::Zone;
  setObjectName(QStringLiteral("frmMain"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFont(ConsoleFont());
  SetCaption("Currently Logged Out");

  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  client->setFixedSize(TwipsToPixels(10035, this), TwipsToPixels(zone ? 9540 : 8805, this));
  setCentralWidget(client);
  // The window takes exactly the client area and the menu bar.
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  QMenu* control = menuBar()->addMenu(QStringLiteral("Control"));
  control->setObjectName(QStringLiteral("mnuControl"));
  control->setFont(ConsoleFont());  // a pop-up is a window of its own: no font passes down
  QAction* mnuLogIn = control->addAction(QStringLiteral("Log In"));
  mnuLogIn->setObjectName(QStringLiteral("mnuLogIn"));
  QAction* mnuTeleport = control->addAction(QStringLiteral("Teleport"));
  mnuTeleport->setObjectName(QStringLiteral("mnuTeleport"));
  QAction* mnuLogOut = control->addAction(QStringLiteral("Log Out"));
  mnuLogOut->setObjectName(QStringLiteral("mnuLogOut"));
  connect(mnuLogIn, &QAction::triggered, this, [this] { d_->Show(d_->login, this); });
  connect(mnuTeleport, &QAction::triggered, this, [this] { d_->Show(d_->teleport, this); });
  connect(mnuLogOut, &QAction::triggered, this, [this] {
    if (d_->host) d_->host->LogOut();
  });

  // --- Chat area
  d_->txtMain = AddBox(client, "txtMain", 120, 120, 6135, 285);
  d_->txtChatF = AddMultiBox(client, "txtChatF", 120, 480, 6135, 615);
  d_->txtChatF->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  d_->txtChatF->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SetWidgetStyle(d_->txtChatF, LineStyle{});  // black text
  d_->txtChat = AddMultiBox(client, "txtChat", 120, 1080, 6135, 5775);
  {
    auto* history = new QTextDocument(d_->txtChat);
    history->setDocumentLayout(new HistoryLayout(history, d_->txtChat));
    history->setDefaultFont(d_->txtChat->font());
    d_->txtChat->setDocument(history);
    history->setDocumentMargin(1);
  }
  d_->txtChat->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  d_->txtChat->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A long-running console would otherwise keep every pushed line twice.
  d_->txtChat->document()->setUndoRedoEnabled(false);
  d_->SetBox(Box::Main, d_->txtMain);
  d_->SetBox(Box::ChatF, d_->txtChatF);
  d_->SetBox(Box::Chat, d_->txtChat);
  d_->txtMain->installEventFilter(this);

  // --- Scoreboard: rows line up across the columns, so no column wraps.
  struct Column {
    const char* label;
    const char* labelName;
    int labelLeft, labelWidth;
    const char* box;
    Box role;
    int boxLeft, boxWidth;
  };
  const Column columns[] = {
      {"Players", "Label2", 6480, 1455, "txtNames", Box::Names, 6480, 1455},
      {"Kills", "Label3", 7920, 495, "txtScore", Box::Score, 7920, 495},
      {"Deaths", "Label4", 8400, 615, "txtDeaths", Box::Deaths, 8400, 495},
      {"KVD", "Label5", 9000, 375, "txtKVD", Box::KVD, 8880, 495},
      {"Stat", "Label6", 9480, 375, "txtPlaying", Box::Playing, 9360, 495},
  };
  std::vector<QPlainTextEdit*> scoreboard;
  for (const Column& c : columns) {
    AddLabel(client, c.labelName, QString::fromLatin1(c.label), c.labelLeft, 240, c.labelWidth,
             255);
    QPlainTextEdit* box = AddMultiBox(client, c.box, c.boxLeft, 480, c.boxWidth, 6375);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    d_->SetBox(c.role, box);
    scoreboard.push_back(box);
  }

  // --- Frames
  QGroupBox* frame2 = AddFrame(client, "Frame2", QStringLiteral("Game Control"), zone ? 120 : 4680,
                               6960, 4455, 1215);
  QGroupBox* frame3 = AddFrame(client, "Frame3", QStringLiteral("Game Limit"), zone ? 4680 : 2400,
                               6960, 2175, 1215);
  QGroupBox* frame1 =
      zone ? AddFrame(client, "Frame1", QStringLiteral("Respawn Point"), 3720, 8160, 2175, 975)
           : AddFrame(client, "Frame1", QStringLiteral("Ground Zero"), 120, 6960, 2175, 1215);

  QPushButton* cmdNew = AddButton(frame2, "cmdNew", QStringLiteral("New Game"), 120, 240, 1335, 375);
  QPushButton* cmdStart =
      AddButton(frame2, "cmdStart", QStringLiteral("Start Game"), 1560, 240, 1335, 375);
  QPushButton* cmdEnd = AddButton(frame2, "cmdEnd", QStringLiteral("End Game"), 3000, 240, 1335, 375);
  QPushButton* cmdPause =
      AddButton(frame2, "cmdPause", QStringLiteral("Pause Game"), 720, 720, 1335, 375);
  QPushButton* cmdResume =
      AddButton(frame2, "cmdResume", QStringLiteral("Resume Game"), 2280, 720, 1335, 375);
  auto on_click = [this](QPushButton* button, void (BotHost::*action)()) {
    connect(button, &QPushButton::clicked, this, [this, action] {
      if (d_->host) (d_->host->*action)();
    });
  };
  on_click(cmdNew, &BotHost::NewGame);
  on_click(cmdStart, &BotHost::StartGame);
  on_click(cmdPause, &BotHost::PauseGame);
  on_click(cmdResume, &BotHost::ResumeGame);
  on_click(cmdEnd, &BotHost::EndGame);

  d_->optFrag = AddOption(frame3, "optFrag", QStringLiteral("Frag Limit"), 120, 360, 975, 255);
  d_->optTime = AddOption(frame3, "optTime", QStringLiteral("Time Limit"), 120, 720, 1095, 255);
  auto* limits = new QButtonGroup(frame3);
  limits->setExclusive(true);
  limits->addButton(d_->optFrag);
  limits->addButton(d_->optTime);
  d_->optFrag->setChecked(true);
  QLineEdit* txtFrag = AddBox(frame3, "txtFrag", 1200, 360, 735, 285);
  QLineEdit* txtTime = AddBox(frame3, "txtTime", 1200, 720, 735, 285);
  d_->SetBox(Box::Frag, txtFrag);
  d_->SetBox(Box::Time, txtTime);

  AddLabel(frame1, "Label7", QStringLiteral("NS"), 120, 240, 255, 255);
  AddLabel(frame1, "Label9", QStringLiteral("Alt"), 1200, 240, 255, 255);
  AddLabel(frame1, "Label8", QStringLiteral("WE"), 120, 600, 255, 255);
  AddLabel(frame1, "Label10", QStringLiteral("Yaw"), 1200, 600, 375, 255);
  QLineEdit* txtZgz = AddBox(frame1, "txtZgz", 480, 240, 615, 285);
  QLineEdit* txtYgz = AddBox(frame1, "txtYgz", 1560, 240, 375, 285);
  QLineEdit* txtXgz = AddBox(frame1, "txtXgz", 480, 600, 615, 285);
  QLineEdit* txtYawgz = AddBox(frame1, "txtYawgz", 1560, 600, 375, 285);
  d_->SetBox(Box::Zgz, txtZgz);
  d_->SetBox(Box::Ygz, txtYgz);
  d_->SetBox(Box::Xgz, txtXgz);
  d_->SetBox(Box::Yawgz, txtYawgz);

  // Tab order: the chat line and chat boxes first, then the bottom of the
  // window as it reads, left to right, and the scoreboard last.
  std::vector<QWidget*> order = {d_->txtMain, d_->txtChat, d_->txtChatF};
  const std::vector<QWidget*> control_order = {cmdNew, cmdStart, cmdEnd, cmdPause, cmdResume};
  const std::vector<QWidget*> limit_order = {d_->optFrag, txtFrag, d_->optTime, txtTime};
  const std::vector<QWidget*> point_order = {txtZgz, txtYgz, txtXgz, txtYawgz};
  auto append = [&order](const std::vector<QWidget*>& more) {
    order.insert(order.end(), more.begin(), more.end());
  };
  if (zone) {
    QGroupBox* frame4 =
        AddFrame(client, "Frame4", QStringLiteral("Safe Zone"), 120, 8160, 3495, 975);
    AddLabel(frame4, "Label11", QStringLiteral("NW Corner:  NS"), 120, 240, 1215, 255);
    AddLabel(frame4, "Label13", QStringLiteral("WE"), 2280, 240, 255, 255);
    AddLabel(frame4, "Label12", QStringLiteral("SE Corner:   NS"), 120, 600, 1215, 255);
    AddLabel(frame4, "Label14", QStringLiteral("WE"), 2280, 600, 255, 255);
    QLineEdit* txtNWz = AddBox(frame4, "txtNWz", 1320, 240, 735, 285);
    QLineEdit* txtNWx = AddBox(frame4, "txtNWx", 2640, 240, 735, 285);
    QLineEdit* txtSEz = AddBox(frame4, "txtSEz", 1320, 600, 735, 285);
    QLineEdit* txtSEx = AddBox(frame4, "txtSEx", 2640, 600, 735, 285);
    d_->SetBox(Box::NWz, txtNWz);
    d_->SetBox(Box::NWx, txtNWx);
    d_->SetBox(Box::SEz, txtSEz);
    d_->SetBox(Box::SEx, txtSEx);
    append(control_order);
    append(limit_order);
    append({txtNWz, txtNWx, txtSEz, txtSEx});
    append(point_order);
  } else {
    AddLabel(client, "Label1", QStringLiteral("Action Field on Ground Zero Exit Object(s)"), 120,
             8160, 5895, 255);
    QLineEdit* txtSignUp = AddBox(client, "txtSignUp", 120, 8400, 9015, 285);
    d_->SetBox(Box::SignUp, txtSignUp);
    order.push_back(txtSignUp);
    append(point_order);
    append(limit_order);
    append(control_order);
  }
  order.insert(order.end(), scoreboard.begin(), scoreboard.end());
  for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);

  d_->txtMain->setFocus();
}

ConsoleWindow::~ConsoleWindow() {
  d_->txtMain->removeEventFilter(this);
  d_->CloseDialogs();
  d_->CloseNotices();
  delete d_;
  d_ = nullptr;
}

void ConsoleWindow::Attach(BotHost* host) {
  // Open dialogs act on the host they were made for.
  if (host != d_->host) d_->CloseDialogs();
  d_->host = host;
}

void ConsoleWindow::SetNoticeSink(std::function<void(const std::string&)> sink) {
  d_->noticeSink = std::move(sink);
}

std::vector<QWidget*> ConsoleWindow::OpenForms() const {
  std::vector<QWidget*> forms;
  if (!d_->closed) forms.push_back(const_cast<ConsoleWindow*>(this));
  for (const QPointer<QWidget>& dialog : d_->dialogs)
    if (dialog && dialog->isVisible()) forms.push_back(dialog.data());
  return forms;
}

QWidget* ConsoleWindow::Form(const QString& name) const {
  for (QWidget* form : OpenForms())
    if (form->objectName() == name) return form;
  return nullptr;
}

std::string ConsoleWindow::Text(Box box) const { return WidgetText(d_->BoxWidget(box)); }

void ConsoleWindow::SetText(Box box, const std::string& text) {
  if (QWidget* widget = d_->BoxWidget(box)) SetWidgetText(widget, text);
}

// The history is edited in place at either end, so a pushed line costs the
// same whatever the history holds.
void ConsoleWindow::PrependHistoryLine(const std::string& line) {
  // setPosition, not movePosition: a move lays out the block it passes.
  QTextCursor cursor(d_->txtChat->document());
  cursor.beginEditBlock();
  cursor.setPosition(0);
  cursor.insertText(LineToWidget(line));
  cursor.insertBlock();
  cursor.endEditBlock();
}

void ConsoleWindow::AppendHistoryLine(const std::string& line) {
  QTextDocument* doc = d_->txtChat->document();
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  cursor.setPosition(doc->characterCount() - 1);
  cursor.insertBlock();
  cursor.insertText(LineToWidget(line));
  cursor.endEditBlock();
}

std::size_t ConsoleWindow::HistoryLineCount() const {
  return static_cast<std::size_t>(d_->txtChat->document()->blockCount());
}

void ConsoleWindow::TrimHistory(std::size_t max_lines) {
  QTextDocument* doc = d_->txtChat->document();
  const std::size_t count = static_cast<std::size_t>(doc->blockCount());
  if (count <= max_lines || count < 2) return;
  // The trailing line stays; the oldest lines just above it go, in one cut.
  const std::size_t drop = std::min(count - max_lines, count - 1);
  const QTextBlock first = doc->findBlockByNumber(static_cast<int>(count - 1 - drop));
  const QTextBlock last = doc->lastBlock();
  QTextCursor cursor(doc);
  cursor.setPosition(first.position());
  cursor.setPosition(last.position(), QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
}

LineStyle ConsoleWindow::NewestLineStyle() const { return WidgetStyle(d_->txtChatF); }

void ConsoleWindow::SetNewestLineStyle(const LineStyle& style) {
  SetWidgetStyle(d_->txtChatF, style);
}

bool ConsoleWindow::FragLimitSelected() const { return d_->optFrag->isChecked(); }

std::string ConsoleWindow::Caption() const { return d_->caption; }

void ConsoleWindow::SetCaption(const std::string& caption) {
  d_->caption = caption;
  setWindowTitle(TitleText(caption));
}

void ConsoleWindow::Notice(const std::string& text) {
  if (d_->noticeSink) {
    d_->noticeSink(text);
    return;
  }
  // Shown beside the console, which stays usable: nothing waits for the OK.
  auto* box = new QMessageBox(QMessageBox::Information, QCoreApplication::applicationName(),
                              QString(), QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("notice"));
  box->setTextFormat(Qt::PlainText);
  box->setText(ToQt(text));
  box->setWindowModality(Qt::NonModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  std::erase_if(d_->notices, [](const QPointer<QMessageBox>& n) { return !n; });
  d_->notices.emplace_back(box);
  box->show();
}

void ConsoleWindow::closeEvent(QCloseEvent* event) {
  if (!d_->closed) {
    d_->closed = true;
    d_->CloseDialogs();
    d_->CloseNotices();
    if (d_->host) d_->host->Close();
  }
  event->accept();
}

bool ConsoleWindow::eventFilter(QObject* watched, QEvent* event) {
  if (!d_ || watched != d_->txtMain || !d_->host) return QMainWindow::eventFilter(watched, event);
  QString typed;
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<const QKeyEvent*>(event);
    // Tab and Backtab move the focus; they are no key press in the box.
    const bool focus_move = (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
                            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (!focus_move) typed = key->text();
  } else if (event->type() == QEvent::InputMethod) {
    typed = static_cast<const QInputMethodEvent*>(event)->commitString();
  }
  // Each character is its own key press, and the key still reaches the box.
  for (const char32_t code : typed.toUcs4()) d_->host->MainKeyPress(static_cast<int>(code));
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace tarnel

/*
 * Builds the operator's console from Qt widgets and keeps it in step with a ConsoleModel in both
 * directions. The constructor creates menus, boxes and buttons first, then chains their tab order,
 * and only then has FollowModel draw the model's state and connect the signals. Model changes
 * reach the widgets through one listener, and edits in the widgets return through the model's
 * Edited and SelectFragLimit, with a shared drawing flag to keep the two paths from feeding each
 * other. Commands, log-outs and key presses go to the attached BotHost, and without one they do
 * nothing.
 */
#include "console/qt/console_window.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <array>

#include "console/console_model.h"
#include "console/qt/history_layout.h"
#include "console/qt/qt_text.h"
#include "console/qt/widget_parts.h"
#include "host/bot_host.h"
#include "host/world/referee_words.h"
#include "match/ports/display_text.h"

namespace tarnel {

using namespace widget_parts;

namespace {

// Qt reads "[*]" in a title as the modified marker; a caption shows as typed,
// in its display form.
QString TitleText(const std::string& caption) {
  // Doubling the marker makes Qt print it once: "Arena [*]" is passed as "Arena [*][*]" and shows
  // as "Arena [*]".
  return ToQt(DisplayLine(caption)).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

}  // namespace

// The window's state, kept out of the header. Widget pointers here are plain observers, while
// dialogs and the notice use QPointer because they can be deleted while the window lives on.
class ConsoleWindow::Impl {
 public:
  // Null until Attach gives one, and may become null again; each use checks it.
  BotHost* host = nullptr;
  // Set only when the window made its own model; stays empty when the caller passed one in.
  std::unique_ptr<ConsoleModel> ownModel;
  ConsoleModel* model = nullptr;
  // The id from Listen. It marks this window's own edits to the model and removes the listener at
  // the end.
  int listener = 0;
  // Set while the window draws what the model holds, so the widgets' own
  // change signals are not taken for the operator's edits.
  bool drawing = false;
  // When set, takes each notice in place of the message box.
  std::function<void(const std::string&)> noticeSink;
  // Set by the first close event, so that the shutdown steps run once.
  bool closed = false;

  // Indexed by Box. An entry stays null where the edition has no such box, so loops over it must
  // check.
  std::array<QWidget*, kBoxCount> boxes{};
  QLineEdit* txtMain = nullptr;
  QPlainTextEdit* txtChatF = nullptr;
  QPlainTextEdit* txtChat = nullptr;
  QRadioButton* optFrag = nullptr;
  QRadioButton* optTime = nullptr;
  // The focus chain's groups, in the order each was built.
  std::vector<QWidget*> scoreboard;
  // This group and the three below are filled by the Build methods and read by BuildTabOrder.
  std::vector<QWidget*> gameButtons;
  std::vector<QWidget*> limitControls;
  std::vector<QWidget*> respawnBoxes;
  std::vector<QWidget*> editionBoxes;

  std::vector<QPointer<QWidget>> dialogs;  // in the order they opened
  // At most one notice shows; a repeat counts in it instead of piling up.
  QPointer<QMessageBox> notice;
  // The last notice's text, compared with the next one to tell a repeat from a new notice.
  std::string noticeText;
  int noticeRepeats = 0;

  void SetBox(Box box, QWidget* widget) { boxes[static_cast<std::size_t>(box)] = widget; }
  QWidget* BoxWidget(Box box) const { return boxes[static_cast<std::size_t>(box)]; }

  void CloseDialogs() {
    for (const QPointer<QWidget>& dialog : dialogs)
      if (dialog) dialog->close();
    dialogs.clear();
  }

  void CloseNotice() {
    if (notice) notice->close();
    // A box with WA_DeleteOnClose is deleted later, not inside close(). Clearing the pointer now
    // makes the next notice build a new box instead of reusing the one on its way out.
    notice.clear();
  }
};

// Makes a model of its own and hands it to the other constructor by reference.
ConsoleWindow::ConsoleWindow(const Edition& edition, QWidget* parent)
    : ConsoleWindow(edition, *new ConsoleModel(edition.kind), parent) {
  // Ownership is taken here because d_ exists only once the delegated constructor has run.
  d_->ownModel.reset(d_->model);
}

// The caller keeps ownership of the model, which must outlive the window: the destructor still
// calls Unlisten on it.
ConsoleWindow::ConsoleWindow(const Edition& edition, ConsoleModel& model, QWidget* parent)
    : QMainWindow(parent), d_(std::make_unique<Impl>()) {
  d_->model = &model;
  // Set before anything is drawn, so that text the model takes from now on is stored as the
  // widgets would read it back.
  model.SetLineForm(WidgetLineForm);
  const bool zone = edition.kind == EditionKind::Zone;
  setObjectName(QStringLiteral("frmMain"));
  // CustomizeWindowHint drops the default title bar buttons, leaving just the hints listed: a
  // title, the system menu and a close button, with no minimise or maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFont(ConsoleFont());

  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  // Positions and sizes are in twips, 1440 to the inch. At 96 dpi 15 twips make a pixel, so the
  // client area is 669 pixels wide and 636 high in the zone edition, or 587 high in the others.
  client->setFixedSize(TwipsToPixels(10035, this), TwipsToPixels(zone ? 9540 : 8805, this));
  setCentralWidget(client);
  // The window takes exactly the client area and the menu bar.
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  // The order matters from here on: BuildTabOrder needs the groups the builders fill, and
  // FollowModel needs the widgets to exist.
  BuildMenus();
  BuildChatArea(client);
  BuildScoreboard(client);
  BuildGameControls(client, edition);
  BuildEditionControls(client, edition.kind);
  BuildTabOrder(edition.kind);
  FollowModel();
  d_->txtMain->setFocus();
}

ConsoleModel& ConsoleWindow::model() { return *d_->model; }

// Draws what the model holds now, then every change as it comes; the
// operator's edits in the widgets go back to the model.
void ConsoleWindow::FollowModel() {
  ConsoleModel& model = *d_->model;
  Impl& d = *d_;
  d.drawing = true;
  for (std::size_t i = 0; i < kBoxCount; ++i) {
    const Box box = static_cast<Box>(i);
    // A box the edition lacks has no widget and is skipped.
    if (QWidget* widget = d.BoxWidget(box)) SetWidgetText(widget, model.Text(box));
  }
  SetWidgetStyle(d.txtChatF, model.NewestLineStyle());
  (model.FragLimitSelected() ? d.optFrag : d.optTime)->setChecked(true);
  setWindowTitle(TitleText(model.Caption()));
  d.drawing = false;

  // The callback holds this, so it has to be removed before the window goes.
  d.listener = model.Listen([this](const ConsoleChange& change) {
    Impl& d = *d_;
    // The old value is put back at the end instead of false, so a change heard while the window is
    // already drawing does not clear the flag too early.
    const bool was = d.drawing;
    d.drawing = true;
    switch (change.kind) {
      case ConsoleChange::Kind::Text:
        if (QWidget* widget = d.BoxWidget(change.box)) {
          SetWidgetText(widget, std::string(change.text));
          // A box reads back what it shows; the model holds the same.
          if (!IsMultiLineBox(change.box)) {
            std::string shown = WidgetText(widget);
            // Correct tells no listener, so this does not bring the same change round again.
            if (shown != change.text) d.model->Correct(change.box, shown);
          }
        }
        break;
      case ConsoleChange::Kind::HistoryPrepend: {
        // setPosition, not movePosition: a move lays out the block it passes.
        QTextCursor cursor(d.txtChat->document());
        // The edit block joins the two insertions into one change of the document.
        cursor.beginEditBlock();
        cursor.setPosition(0);
        cursor.insertText(LineToWidget(std::string(change.text)));
        // The break after the new text pushes the former first line down to second place.
        cursor.insertBlock();
        cursor.endEditBlock();
        break;
      }
      case ConsoleChange::Kind::HistoryAppend: {
        QTextDocument* doc = d.txtChat->document();
        QTextCursor cursor(doc);
        cursor.beginEditBlock();
        // characterCount includes the final paragraph separator, so the last cursor position is
        // one less; an empty document counts 1 and gives position 0.
        cursor.setPosition(doc->characterCount() - 1);
        cursor.insertBlock();
        cursor.insertText(LineToWidget(std::string(change.text)));
        cursor.endEditBlock();
        break;
      }
      case ConsoleChange::Kind::HistoryTrim: {
        QTextDocument* doc = d.txtChat->document();
        const std::size_t count = static_cast<std::size_t>(doc->blockCount());
        // At least one block stays, however large the count. With 6 blocks and a count of 2, drop
        // is 2 and the cut starts at block 3: blocks 3 and 4 go, and block 5, the trailing line,
        // remains.
        const std::size_t drop = std::min(change.count, count - 1);
        if (drop == 0) break;
        // The trailing line stays; the oldest lines just above it go, in one cut.
        const QTextBlock first = doc->findBlockByNumber(static_cast<int>(count - 1 - drop));
        const QTextBlock last = doc->lastBlock();
        QTextCursor cursor(doc);
        cursor.setPosition(first.position());
        // Selecting from the start of the first dropped line to the start of the last block takes
        // in the line breaks too, so no empty lines are left behind.
        cursor.setPosition(last.position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        break;
      }
      case ConsoleChange::Kind::HistoryReset:
        // The change's own text is not used here; the whole history is read back from the model.
        SetWidgetText(d.txtChat, d.model->Text(Box::Chat));
        break;
      case ConsoleChange::Kind::NewestStyle:
        SetWidgetStyle(d.txtChatF, d.model->NewestLineStyle());
        break;
      case ConsoleChange::Kind::FragLimit:
        (d.model->FragLimitSelected() ? d.optFrag : d.optTime)->setChecked(true);
        break;
      case ConsoleChange::Kind::Caption:
        setWindowTitle(TitleText(std::string(change.text)));
        break;
      case ConsoleChange::Kind::Notice:
        ShowNotice(std::string(change.text));
        break;
    }
    d.drawing = was;
  });

  // Connected after the first drawing, so filling the widgets above sends nothing to the model.
  for (std::size_t i = 0; i < kBoxCount; ++i) {
    const Box box = static_cast<Box>(i);
    QWidget* widget = d.BoxWidget(box);
    const auto edited = [this, box, widget] {
      // The change came from the model, or from an edit already being handled.
      if (d_->drawing) return;
      d_->drawing = true;
      // The listener id tells the model whose edit this is, so the other listeners hear of it and
      // this window is not asked to redraw what it already shows.
      d_->model->Edited(box, WidgetText(widget), d_->listener);
      d_->drawing = false;
    };
    // qobject_cast gives null for a null widget, so boxes missing from the edition get no
    // connection.
    if (auto* line = qobject_cast<QLineEdit*>(widget)) {
      connect(line, &QLineEdit::textChanged, this, edited);
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
      // The signal comes from the document, not the widget, which is why the destructor
      // disconnects the document separately.
      connect(edit->document(), &QTextDocument::contentsChanged, this, edited);
    }
  }
  // Watching one button is enough: the two are exclusive, so choosing optTime also toggles
  // optFrag, and isChecked then gives false.
  connect(d.optFrag, &QRadioButton::toggled, this, [this] {
    if (!d_->drawing) d_->model->SelectFragLimit(d_->optFrag->isChecked());
  });
}

void ConsoleWindow::BuildMenus() {
  QMenu* control = menuBar()->addMenu(QStringLiteral("Control"));
  NameControl(control, "mnuControl");
  control->setFont(ConsoleFont());  // a pop-up is a window of its own: no font passes down
  QAction* mnuLogIn = control->addAction(QStringLiteral("Log In"));
  NameControl(mnuLogIn, "mnuLogIn");
  QAction* mnuTeleport = control->addAction(QStringLiteral("Teleport"));
  NameControl(mnuTeleport, "mnuTeleport");
  QAction* mnuLogOut = control->addAction(QStringLiteral("Log Out"));
  NameControl(mnuLogOut, "mnuLogOut");
  // Log In and Teleport are passed on as the window's own signals for whoever listens; Log Out
  // goes straight to the host.
  connect(mnuLogIn, &QAction::triggered, this, &ConsoleWindow::logInChosen);
  connect(mnuTeleport, &QAction::triggered, this, &ConsoleWindow::teleportChosen);
  connect(mnuLogOut, &QAction::triggered, this, [this] {
    if (d_->host) d_->host->LogOut();
  });
}

// Both chat boxes and the chat line share one left edge and width. The newest line's box sits
// above the history, matching the way lines move down from one to the other.
void ConsoleWindow::BuildChatArea(QWidget* client) {
  d_->txtMain = AddBox(client, "txtMain", 120, 120, 6135, 285);
  d_->txtChatF = AddMultiBox(client, "txtChatF", 120, 480, 6135, 615);
  UseHistoryLayout(d_->txtChatF);
  d_->txtChatF->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  d_->txtChatF->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SetWidgetStyle(d_->txtChatF, LineStyle{});  // black text
  d_->txtChat = AddMultiBox(client, "txtChat", 120, 1080, 6135, 5775);
  UseHistoryLayout(d_->txtChat);
  d_->txtChat->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  d_->txtChat->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A long-running console would otherwise keep every pushed line twice.
  d_->txtChat->document()->setUndoRedoEnabled(false);
  d_->SetBox(Box::Main, d_->txtMain);
  d_->SetBox(Box::ChatF, d_->txtChatF);
  d_->SetBox(Box::Chat, d_->txtChat);
  // Lets eventFilter see each key before the box does.
  d_->txtMain->installEventFilter(this);
}

// Rows line up across the columns, so no column wraps.
void ConsoleWindow::BuildScoreboard(QWidget* client) {
  // A label has its own left edge and width, since a heading may be wider than the box below it:
  // "Deaths" takes 615 over a box of 495.
  struct Column {
    const char* label;
    const char* labelName;
    int labelLeft, labelWidth;
    const char* box;
    Box role;
    int boxLeft, boxWidth;
  };
  // Each box starts 15 twips before the one to its left ends, for example 7920 against 6480 + 1455
  // = 7935, so neighbouring borders overlap.
  const Column columns[] = {
      {"Players", "Label2", 6480, 1455, "txtNames", Box::Names, 6480, 1455},
      {"Kills", "Label3", 7920, 495, "txtScore", Box::Score, 7920, 495},
      {"Deaths", "Label4", 8400, 615, "txtDeaths", Box::Deaths, 8400, 495},
      {"KVD", "Label5", 9000, 375, "txtKVD", Box::KVD, 8880, 495},
      {"Stat", "Label6", 9480, 375, "txtPlaying", Box::Playing, 9360, 495},
  };
  for (const Column& c : columns) {
    AddLabel(client, c.labelName, QString::fromLatin1(c.label), c.labelLeft, 240, c.labelWidth,
             255);
    // The columns end level with the chat history: 480 + 6375 and 1080 + 5775 both give 6855.
    QPlainTextEdit* box = AddMultiBox(client, c.box, c.boxLeft, 480, c.boxWidth, 6375);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    d_->SetBox(c.role, box);
    d_->scoreboard.push_back(box);
  }
}

// A frame's labels, then its boxes (one line high each), in tab order; the
// boxes become the console's boxes of the given roles.
std::vector<QWidget*> ConsoleWindow::AddLabelledBoxes(QWidget* frame,
                                                      std::initializer_list<FrameLabel> labels,
                                                      std::initializer_list<FrameBox> boxes) {
  for (const FrameLabel& l : labels)
    AddLabel(frame, l.name, QString::fromUtf8(l.caption), l.left, l.top, l.width, 255);
  // Returned in the order given, which the caller stores as a tab order group.
  std::vector<QWidget*> made;
  for (const FrameBox& b : boxes) {
    QLineEdit* box = AddBox(frame, b.name, b.left, b.top, b.width, 285);
    d_->SetBox(b.role, box);
    made.push_back(box);
  }
  return made;
}

// The game buttons, the limits and the respawn point: the same controls in
// both editions, placed where each edition's layout puts them.
void ConsoleWindow::BuildGameControls(QWidget* client, const Edition& edition) {
  const bool zone = edition.kind == EditionKind::Zone;
  // The frames swap places between editions. Zone has control at 120 and limit at 4680, with
  // respawn on the row below. The others fit all three in one row: respawn from 120 to 2295, limit
  // from 2400 to 4575, control from 4680.
  QGroupBox* frame2 = AddFrame(client, "Frame2", QStringLiteral("Game Control"), zone ? 120 : 4680,
                               6960, 4455, 1215);
  QGroupBox* frame3 = AddFrame(client, "Frame3", QStringLiteral("Game Limit"), zone ? 4680 : 2400,
                               6960, 2175, 1215);
  const QString respawn = QString::fromLatin1(edition.respawnFrameCaption);
  QGroupBox* frame1 = zone ? AddFrame(client, "Frame1", respawn, 3720, 8160, 2175, 975)
                           : AddFrame(client, "Frame1", respawn, 120, 6960, 2175, 1215);

  struct GameButton {
    const char* name;
    const char* caption;
    int left, top;
    Command command;
  };
  // In tab order: the top row, then the bottom row.
  const GameButton buttons[] = {
      {"cmdNew", "New Game", 120, 240, Command::NewGame},
      {"cmdStart", "Start Game", 1560, 240, Command::StartGame},
      {"cmdEnd", "End Game", 3000, 240, Command::EndGame},
      {"cmdPause", "Pause Game", 720, 720, Command::PauseGame},
      {"cmdResume", "Resume Game", 2280, 720, Command::ResumeGame},
  };
  for (const GameButton& b : buttons) {
    QPushButton* button =
        AddButton(frame2, b.name, QString::fromLatin1(b.caption), b.left, b.top, 1335, 375);
    // The command is copied into the handler, because b refers to an array that is gone when the
    // button is clicked.
    connect(button, &QPushButton::clicked, this, [this, command = b.command] {
      if (d_->host) d_->host->Operate(command, kFromWindow);
    });
    d_->gameButtons.push_back(button);
  }

  d_->optFrag = AddOption(frame3, "optFrag", QStringLiteral("Frag Limit"), 120, 360, 975, 255);
  d_->optTime = AddOption(frame3, "optTime", QStringLiteral("Time Limit"), 120, 720, 1095, 255);
  // Makes the two options exclusive, which the single toggled connection in FollowModel relies on.
  auto* limits = new QButtonGroup(frame3);
  limits->setExclusive(true);
  limits->addButton(d_->optFrag);
  limits->addButton(d_->optTime);
  // Only a starting state: FollowModel later checks whichever option the model holds, and nothing
  // is connected yet to report this one.
  d_->optFrag->setChecked(true);
  QLineEdit* txtFrag = AddBox(frame3, "txtFrag", 1200, 360, 735, 285);
  QLineEdit* txtTime = AddBox(frame3, "txtTime", 1200, 720, 735, 285);
  d_->SetBox(Box::Frag, txtFrag);
  d_->SetBox(Box::Time, txtTime);
  // Each option is followed by its own box, so Tab goes from a limit's button to its value.
  d_->limitControls = {d_->optFrag, txtFrag, d_->optTime, txtTime};

  d_->respawnBoxes = AddLabelledBoxes(frame1, {{"Label7", "NS", 120, 240, 255},
                                               {"Label9", "Alt", 1200, 240, 255},
                                               {"Label8", "WE", 120, 600, 255},
                                               {"Label10", "Yaw", 1200, 600, 375}},
                                       {{"txtZgz", Box::Zgz, 480, 240, 615},
                                        {"txtYgz", Box::Ygz, 1560, 240, 375},
                                        {"txtXgz", Box::Xgz, 480, 600, 615},
                                        {"txtYawgz", Box::Yawgz, 1560, 600, 375}});
}

// The zone edition's safe-zone corners, or the registration editions'
// sign-up code.
void ConsoleWindow::BuildEditionControls(QWidget* client, EditionKind kind) {
  // Only the boxes made here are entered in the box table; those of the other branch stay null.
  if (kind == EditionKind::Zone) {
    QGroupBox* frame4 =
        AddFrame(client, "Frame4", QStringLiteral("Safe Zone"), 120, 8160, 3495, 975);
    d_->editionBoxes = AddLabelledBoxes(frame4, {{"Label11", "NW Corner:  NS", 120, 240, 1215},
                                                 {"Label13", "WE", 2280, 240, 255},
                                                 {"Label12", "SE Corner:   NS", 120, 600, 1215},
                                                 {"Label14", "WE", 2280, 600, 255}},
                                         {{"txtNWz", Box::NWz, 1320, 240, 735},
                                          {"txtNWx", Box::NWx, 2640, 240, 735},
                                          {"txtSEz", Box::SEz, 1320, 600, 735},
                                          {"txtSEx", Box::SEx, 2640, 600, 735}});
  } else {
    AddLabel(client, "Label1", QStringLiteral("Action Field on Ground Zero Exit Object(s)"), 120,
             8160, 5895, 255);
    QLineEdit* txtSignUp = AddBox(client, "txtSignUp", 120, 8400, 9015, 285);
    d_->SetBox(Box::SignUp, txtSignUp);
    d_->editionBoxes = {txtSignUp};
  }
}

// The chat line and chat boxes first, then the bottom of the window as each
// edition's layout reads, and the scoreboard last.
void ConsoleWindow::BuildTabOrder(EditionKind kind) {
  // The history comes before the newest line's box, although it lies below it.
  std::vector<QWidget*> order = {d_->txtMain, d_->txtChat, d_->txtChatF};
  using Group = const std::vector<QWidget*>*;
  // Points at the groups instead of copying them. An empty group adds nothing to the order.
  const std::vector<Group> groups =
      kind == EditionKind::Zone
          ? std::vector<Group>{&d_->gameButtons, &d_->limitControls, &d_->editionBoxes,
                               &d_->respawnBoxes}
          : std::vector<Group>{&d_->editionBoxes, &d_->respawnBoxes, &d_->limitControls,
                               &d_->gameButtons};
  for (Group group : groups)
    order.insert(order.end(), group->begin(), group->end());
  order.insert(order.end(), d_->scoreboard.begin(), d_->scoreboard.end());
  // setTabOrder links one pair at a time, so the whole chain is made by joining each widget to the
  // one before it.
  for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// Cuts every path by which the model or a box could call back into the window while its parts are
// being destroyed.
ConsoleWindow::~ConsoleWindow() {
  // Comes first, since a model passed in by the caller lives on and would otherwise call a
  // listener whose window is gone.
  d_->model->Unlisten(d_->listener);
  // The widgets outlive this part of the window: none of their signals may
  // reach it on their way out.
  for (QWidget* widget : d_->boxes) {
    if (!widget) continue;
    widget->disconnect(this);
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) edit->document()->disconnect(this);
  }
  // optTime needs no such step, as none of its signals is connected to the window.
  d_->optFrag->disconnect(this);
  d_->txtMain->removeEventFilter(this);
  d_->CloseDialogs();
  d_->CloseNotice();
}

// Takes null to detach. The dialogs close before the pointer changes, and attaching the same host
// again leaves them open.
void ConsoleWindow::Attach(BotHost* host) {
  // Open dialogs act on the host they were made for.
  if (host != d_->host) d_->CloseDialogs();
  d_->host = host;
}

// Opens at most one form per slot. A visible one is brought to the front, even with no host
// attached; otherwise make builds a new one for the current host. The slot empties itself if its
// form is deleted.
void ConsoleWindow::ShowForm(QPointer<QWidget>& slot,
                             const std::function<QWidget*(BotHost&)>& make) {
  if (slot && slot->isVisible()) {
    slot->raise();
    slot->activateWindow();
    return;
  }
  if (!d_->host) return;
  slot = make(*d_->host);
  // Drops forms that are deleted or hidden, so the list does not grow with each opening. The new
  // form is added after this, because it is not visible yet and would be dropped too.
  std::erase_if(d_->dialogs, [](const QPointer<QWidget>& d) { return !d || !d->isVisible(); });
  d_->dialogs.emplace_back(slot.data());
  slot->show();
}

// An empty function brings the message box back.
void ConsoleWindow::SetNoticeSink(std::function<void(const std::string&)> sink) {
  d_->noticeSink = std::move(sink);
}

// The console comes first until it has closed, then the visible dialogs in the order they opened.
std::vector<QWidget*> ConsoleWindow::OpenForms() const {
  std::vector<QWidget*> forms;
  if (!d_->closed) forms.push_back(const_cast<ConsoleWindow*>(this));
  for (const QPointer<QWidget>& dialog : d_->dialogs)
    if (dialog && dialog->isVisible()) forms.push_back(dialog.data());
  return forms;
}

// Finds an open form by object name; null if it is closed, hidden or was never opened.
QWidget* ConsoleWindow::Form(const QString& name) const {
  for (QWidget* form : OpenForms())
    if (form->objectName() == name) return form;
  return nullptr;
}

// text is in its display form already.
void ConsoleWindow::ShowNotice(const std::string& text) {
  if (d_->noticeSink) {
    d_->noticeSink(text);
    return;
  }
  // Shown beside the console, which stays usable: nothing waits for the OK.
  // One box at a time: a repeat counts in it, a new notice takes its place.
  if (!d_->notice) {
    auto* box = new QMessageBox(QMessageBox::Information, QCoreApplication::applicationName(),
                                QString(), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("notice"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    // Once the box is deleted after closing, the QPointer turns null and the next notice builds a
    // new one.
    box->setAttribute(Qt::WA_DeleteOnClose);
    d_->notice = box;
    d_->noticeText.clear();
  }
  // The same text three times in a row shows it once with "(3 times)" below; a different text
  // starts again at 1 and shows no count.
  if (text == d_->noticeText) {
    ++d_->noticeRepeats;
  } else {
    d_->noticeText = text;
    d_->noticeRepeats = 1;
  }
  QString shown = ToQt(text);
  if (d_->noticeRepeats > 1)
    shown += QStringLiteral("\n\n(%1 times)").arg(d_->noticeRepeats);
  d_->notice->setText(shown);
  d_->notice->show();
}

// Accepts every close, but closes the dialogs and the notice and tells the host just once.
void ConsoleWindow::closeEvent(QCloseEvent* event) {
  if (!d_->closed) {
    // Set before the host is told, so a close event that arrives during host->Close() skips these
    // steps.
    d_->closed = true;
    d_->CloseDialogs();
    d_->CloseNotice();
    if (d_->host) d_->host->Close();
  }
  event->accept();
}

// Reports what is typed in txtMain to the host without consuming it. With no host attached, events
// just pass through.
bool ConsoleWindow::eventFilter(QObject* watched, QEvent* event) {
  if (!d_ || watched != d_->txtMain || !d_->host) return QMainWindow::eventFilter(watched, event);
  // Stays empty for other events and for keys that give no text, such as Shift alone, and then the
  // loop below does nothing.
  QString typed;
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<const QKeyEvent*>(event);
    // Tab and Backtab move the focus; they are no key press in the box.
    const bool focus_move = (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
                            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (!focus_move) typed = key->text();
  } else if (event->type() == QEvent::InputMethod) {
    // Text composed through an input method arrives without key presses. Only the committed part
    // counts, and it may hold several characters.
    typed = static_cast<const QInputMethodEvent*>(event)->commitString();
  }
  // Each character is its own key press, and the key still reaches the box.
  for (const char32_t code : typed.toUcs4()) d_->host->MainKeyPress(static_cast<int>(code));
  // The box gets the event after the host has handled it, so on Enter the host reads the line as
  // it stood before the key.
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace tarnel

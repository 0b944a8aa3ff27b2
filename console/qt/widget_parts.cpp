#include "console/qt/widget_parts.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QTextOption>

#include "console/qt/qt_text.h"

namespace tarnel::widget_parts {
namespace {

// The caption sits on an etched border line, so the controls placed a little
// below the frame's top keep clear of both (the style's own group box puts
// its caption above the border, under those controls).
class Frame final : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int line = metrics.height() / 2;
    const QRect border = rect().adjusted(0, line, -2, -2);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(border);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(border.translated(1, 1));
    const QRect caption(6, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
    painter.fillRect(caption, palette().window());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(caption, Qt::AlignCenter | Qt::TextSingleLine, title());
  }
};

// Marks what the program itself named, apart from the objects Qt makes and
// names inside its widgets.
constexpr char kControlMark[] = "tarnelControl";

}  // namespace

void NameControl(QObject* control, const char* name) {
  control->setObjectName(QString::fromLatin1(name));
  control->setProperty(kControlMark, true);
}

bool IsNamedControl(const QObject* object) { return object->property(kControlMark).toBool(); }

void SetUpToolWindow(QWidget* window, const QString& name, const QString& caption,
                     int width_twips, int height_twips) {
  window->setObjectName(name);
  window->setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  window->setWindowModality(Qt::NonModal);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(caption);
  window->setFont(ConsoleFont());
  window->setFixedSize(TwipsToPixels(width_twips, window), TwipsToPixels(height_twips, window));
}

QLineEdit* AddBox(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* box = new QLineEdit(parent);
  NameControl(box, name);
  box->setMaxLength(1 << 30);  // free text: no limit worth the name
  box->setGeometry(TwipsRect(left, top, width, height, parent));
  return box;
}

QPlainTextEdit* AddMultiBox(QWidget* parent, const char* name, int left, int top, int width,
                            int height) {
  auto* box = new QPlainTextEdit(parent);
  NameControl(box, name);
  box->setTabChangesFocus(true);
  box->document()->setDocumentMargin(1);
  // Every line reads left to right, whatever script it starts with: a name
  // written right to left cannot turn its line round.
  QTextOption option = box->document()->defaultTextOption();
  option.setTextDirection(Qt::LeftToRight);
  box->document()->setDefaultTextOption(option);
  box->setGeometry(TwipsRect(left, top, width, height, parent));
  return box;
}

QPushButton* AddButton(QWidget* parent, const char* name, const QString& caption, int left,
                       int top, int width, int height) {
  auto* button = new QPushButton(caption, parent);
  NameControl(button, name);
  button->setAutoDefault(false);
  button->setGeometry(TwipsRect(left, top, width, height, parent));
  return button;
}

QRadioButton* AddOption(QWidget* parent, const char* name, const QString& caption, int left,
                        int top, int width, int height) {
  auto* option = new QRadioButton(caption, parent);
  NameControl(option, name);
  option->setGeometry(TwipsRect(left, top, width, height, parent));
  return option;
}

QGroupBox* AddFrame(QWidget* parent, const char* name, const QString& caption, int left, int top,
                    int width, int height) {
  auto* frame = new Frame(caption, parent);
  NameControl(frame, name);
  frame->setGeometry(TwipsRect(left, top, width, height, parent));
  return frame;
}

QLabel* AddLabel(QWidget* parent, const char* name, const QString& caption, int left, int top,
                 int width, int height, bool right_aligned) {
  auto* label = new QLabel(parent);
  NameControl(label, name);
  label->setTextFormat(Qt::PlainText);
  label->setText(caption);
  label->setAlignment((right_aligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
  label->setFocusPolicy(Qt::NoFocus);
  label->setGeometry(TwipsRect(left, top, width, height, parent));
  // A tall label reaches down over its box; the box must stay on top.
  label->lower();
  return label;
}

}  // namespace tarnel::widget_parts

// What only the real widgets show: the history edited in place, text kept as
// plain text through the widgets, CR LF across the seam, the newest line's
// style, notices that never block, and captions that fit their controls.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWindow>

#include "console/qt/console_window.h"
#include "console/qt/history_layout.h"
#include "console/qt/qt_text.h"
#include "host/qt/console_program.h"
#include "host/qt/login_dialog.h"
#include "host/qt/teleport_dialog.h"
#include "host/virtual_clock.h"
#include "host/world/sandbox_world.h"
#include "rules/editions.h"
#include "tools/scenario/console_probe.h"

namespace tarnel {
namespace {

class ConsoleWindowTest : public ::testing::Test {
 protected:
  ConsoleWindow window{*FindEdition("tarnelzone")};
  scenario::ConsoleProbe probe{window};
  QPlainTextEdit* chat() { return probe.Find<QPlainTextEdit>("txtChat"); }
};

// The console's strings with CR LF through both kinds of box and back; a
// lone CR or LF, which no text block can hold, shows as its picture.
TEST_F(ConsoleWindowTest, TextCrossesTheWidgetsAsTheConsoleHoldsIt) {
  struct Case {
    std::string text;
    std::string multi_line;   // read back from a QPlainTextEdit
    std::string single_line;  // read back from a QLineEdit
  };
  const Case cases[] = {
      {"", "", ""},
      {"a", "a", "a"},
      {"a\r\nb", "a\r\nb", "a\xE2\x90\x8D\xE2\x90\x8A" "b"},
      {"a\r\n", "a\r\n", "a\xE2\x90\x8D\xE2\x90\x8A"},
      {"\r\n\r\nx", "\r\n\r\nx", "\xE2\x90\x8D\xE2\x90\x8A\xE2\x90\x8D\xE2\x90\x8Ax"},
      {"a\nb", "a\xE2\x90\x8A" "b", "a\xE2\x90\x8A" "b"},
      {"a\rb\r", "a\xE2\x90\x8D" "b\xE2\x90\x8D", "a\xE2\x90\x8D" "b\xE2\x90\x8D"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"nbsp\xC2\xA0kept\ttab", "nbsp\xC2\xA0kept\ttab", "nbsp\xC2\xA0kept\ttab"},
      {"pictures \xE2\x90\x8A stay", "pictures \xE2\x90\x8A stay", "pictures \xE2\x90\x8A stay"},
  };
  for (const Case& c : cases) {
    for (Box box : {Box::ChatF, Box::Chat, Box::Names}) {
      window.model().SetText(box, c.text);
      EXPECT_EQ(window.model().Text(box), c.multi_line) << "box " << static_cast<int>(box);
    }
    window.model().SetText(Box::Main, c.text);
    EXPECT_EQ(window.model().Text(Box::Main), c.single_line);
    window.model().SetText(Box::SignUp, c.text);  // not in the zone edition
    EXPECT_EQ(window.model().Text(Box::SignUp), "");
  }
  // Inside the multi-line box a CR LF is a line of its own, nothing else is.
  window.model().SetText(Box::Chat, "one\r\ntwo\nstill two\r\n");
  EXPECT_EQ(chat()->document()->blockCount(), 3);
}

TEST_F(ConsoleWindowTest, MarkupShowsAsTyped) {
  const std::string markup = "<b>x</b> &amp; <img src=y>";
  window.model().SetText(Box::ChatF, markup);
  window.model().PrependHistoryLine(markup);
  window.model().SetText(Box::Main, markup);
  EXPECT_EQ(probe.Find<QPlainTextEdit>("txtChatF")->toPlainText(), ToQt(markup));
  EXPECT_EQ(chat()->document()->firstBlock().text(), ToQt(markup));
  EXPECT_EQ(probe.Find<QLineEdit>("txtMain")->text(), ToQt(markup));
  window.model().SetCaption("Ref [*] <i>x</i>");
  EXPECT_EQ(window.model().Caption(), "Ref [*] <i>x</i>");
  window.show();
  ASSERT_NE(window.windowHandle(), nullptr);
  EXPECT_EQ(window.windowHandle()->title(), QStringLiteral("Ref [*] <i>x</i>"));
}

// The history model: newest first, CR LF between lines, the lone trailing
// break kept, the oldest lines (just above it) dropped by a trim.
TEST_F(ConsoleWindowTest, HistoryGrowsAndTrimsAsTheConsoleHoldsIt) {
  window.model().SetText(Box::Chat, "");
  EXPECT_EQ(window.model().HistoryLineCount(), 1u);
  window.model().PrependHistoryLine("one");
  window.model().PrependHistoryLine("two");
  window.model().PrependHistoryLine("three");
  EXPECT_EQ(window.model().Text(Box::Chat), "three\r\ntwo\r\none\r\n");
  EXPECT_EQ(window.model().HistoryLineCount(), 4u);
  window.model().AppendHistoryLine("tail");
  EXPECT_EQ(window.model().Text(Box::Chat), "three\r\ntwo\r\none\r\n\r\ntail");

  window.model().SetText(Box::Chat, "c\r\nb\r\na\r\n");
  window.model().TrimHistory(10);
  EXPECT_EQ(window.model().Text(Box::Chat), "c\r\nb\r\na\r\n");
  window.model().TrimHistory(3);
  EXPECT_EQ(window.model().Text(Box::Chat), "c\r\nb\r\n");
  window.model().TrimHistory(0);  // the trailing line always stays
  EXPECT_EQ(window.model().Text(Box::Chat), "");
  EXPECT_EQ(window.model().HistoryLineCount(), 1u);

  // A pushed line with a lone break stays one line.
  window.model().PrependHistoryLine("x\ny");
  EXPECT_EQ(window.model().HistoryLineCount(), 2u);
  EXPECT_EQ(window.model().Text(Box::Chat), "x\xE2\x90\x8Ay\r\n");
}

// Pushing or trimming touches only the line concerned, however long the
// history: the document reports each edit's extent.
TEST_F(ConsoleWindowTest, HistoryIsEditedInPlace) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\r\n";
  window.model().SetText(Box::Chat, text);
  QTextDocument* doc = chat()->document();
  EXPECT_FALSE(doc->isUndoRedoEnabled()) << "every pushed line would be kept twice";

  int removed = 0, added = 0, edits = 0;
  QObject::connect(doc, &QTextDocument::contentsChange, [&](int, int r, int a) {
    removed += r;
    added += a;
    ++edits;
  });
  window.model().PrependHistoryLine("newest");
  EXPECT_EQ(edits, 1);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(added, 7);  // the line and its break
  removed = added = edits = 0;
  window.model().AppendHistoryLine("end");
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(added, 4);
  removed = added = edits = 0;
  window.model().TrimHistory(window.model().HistoryLineCount() - 2);
  EXPECT_EQ(edits, 1);
  EXPECT_EQ(added, 0);
  EXPECT_LT(removed, 30);
}

// The history lays out its own lines: a long one wraps at the box's width.
TEST_F(ConsoleWindowTest, LongHistoryLinesWrap) {
  window.show();
  window.model().PrependHistoryLine("short");
  std::string line;
  for (int i = 0; i < 60; ++i) line += "word ";
  window.model().PrependHistoryLine(line);
  QCoreApplication::processEvents();
  QTextDocument* doc = chat()->document();
  const QTextBlock longest = doc->firstBlock();
  const QRectF box = doc->documentLayout()->blockBoundingRect(longest);
  EXPECT_GT(longest.layout()->lineCount(), 1);
  EXPECT_LE(box.width(), chat()->viewport()->width() + 1);
  EXPECT_EQ(longest.next().layout()->lineCount(), 1);
}

// The chat boxes break a line where Qt's own word wrap would, also where a
// word is too wide for a line and is broken anywhere, which they do at the
// cost of the line instead of the rest of the word.
TEST(ChatLayout, BreaksLinesWhereQtWordWrapDoes) {
  const auto repeat = [](const QString& piece, int times) {
    QString text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  const QString x300 = repeat(QStringLiteral("x"), 300);
  const QString texts[] = {
      QStringLiteral("Ann(1000):     a line of ordinary words that wraps once or twice at "
                     "the width of the box, as chat lines do"),
      QStringLiteral("Ann(1000):     ") + x300,
      x300,
      x300 + QStringLiteral("   then words after it, and ") + x300 + QStringLiteral(" again"),
      repeat(QStringLiteral("abcdefghij"), 4) + QStringLiteral(" ") + repeat(QStringLiteral("k"), 40),
      repeat(QStringLiteral("i"), 200) + QStringLiteral(" fits"),
      repeat(QStringLiteral("W"), 200),
      repeat(QStringLiteral("x"), 40) + QStringLiteral("-") + repeat(QStringLiteral("y"), 100),
      repeat(QStringLiteral("http://example.org/a/b-c/"), 12),
      repeat(QStringLiteral("\u4F60\u597D"), 150),
      repeat(QStringLiteral("\u0645\u0631\u062D\u0628\u0627"), 60),
      repeat(QStringLiteral("e\u0301"), 200),
      repeat(QStringLiteral("x\ty"), 80),
      repeat(QStringLiteral("\u00A0x"), 150),
  };
  const QFont font = ConsoleFont();
  for (const QString& text : texts) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextLayout qt(text, font);
    qt.setTextOption(option);
    qt.beginLayout();
    for (QTextLine line = qt.createLine(); line.isValid(); line = qt.createLine())
      line.setLineWidth(400);
    qt.endLayout();
    QTextLayout ours(text, font);
    ours.setTextOption(option);
    LayOutWrapped(ours, text, 400, 1);
    ASSERT_EQ(ours.lineCount(), qt.lineCount()) << text.left(40).toStdString();
    for (int i = 0; i < qt.lineCount(); ++i) {
      EXPECT_EQ(ours.lineAt(i).textStart(), qt.lineAt(i).textStart())
          << "line " << i << " of " << text.left(40).toStdString();
      EXPECT_EQ(ours.lineAt(i).textLength(), qt.lineAt(i).textLength())
          << "line " << i << " of " << text.left(40).toStdString();
    }
  }
}

// A line that starts in a script written right to left still reads from
// the left: the name stays before its session and the message after it.
TEST_F(ConsoleWindowTest, LinesReadLeftToRightWhateverTheyStartWith) {
  window.show();
  const std::string line = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D(1000):     hello";
  for (const char* name : {"txtChatF", "txtChat", "txtNames"}) {
    auto* box = window.findChild<QPlainTextEdit*>(name);
    SetWidgetText(box, line);
    QCoreApplication::processEvents();
    const QTextBlock block = box->document()->firstBlock();
    box->document()->documentLayout()->blockBoundingRect(block);
    EXPECT_EQ(block.textDirection(), Qt::LeftToRight) << name;
    const QTextLine first = block.layout()->lineAt(0);
    EXPECT_LT(first.cursorToX(0), first.cursorToX(block.length() - 1)) << name;
  }
}

// The title and the notices show their text in its display form; the
// caption the referee set reads back as it was set.
TEST_F(ConsoleWindowTest, TitleAndNoticesShowTheDisplayForm) {
  const std::string steered = "Bob\xE2\x80\xAE(0001)\xE2\x80\x8B\r\nx";
  const QString shown = QString::fromUtf8("Bob\uFFFD(0001)\uFFFD\u240D\u240Ax");
  window.model().SetCaption(steered);
  EXPECT_EQ(window.windowTitle(), shown);
  EXPECT_EQ(window.model().Caption(), steered);

  window.show();
  window.model().Notice(steered);
  auto boxes = window.findChildren<QMessageBox*>();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes.front()->text(), shown);

  std::vector<std::string> seen;
  window.SetNoticeSink([&](const std::string& text) { seen.push_back(text); });
  window.model().Notice(steered);
  EXPECT_EQ(seen, std::vector<std::string>{shown.toStdString()});
}

TEST_F(ConsoleWindowTest, NewestLineStyleIsTheWholeBox) {
  EXPECT_EQ(window.model().NewestLineStyle(), (LineStyle{false, false, {0, 0, 0}}));
  const LineStyle blue{true, true, {0, 0, 255}};
  window.model().SetNewestLineStyle(blue);
  EXPECT_EQ(window.model().NewestLineStyle(), blue);
  auto* box = probe.Find<QPlainTextEdit>("txtChatF");
  EXPECT_TRUE(box->font().bold());
  EXPECT_TRUE(box->font().italic());
  EXPECT_EQ(box->palette().color(QPalette::Text), QColor(0, 0, 255));
  // Lines set afterwards take the box's style, not one of their own.
  window.model().SetText(Box::ChatF, "later");
  EXPECT_EQ(WidgetStyle(box), blue);
  window.model().SetNewestLineStyle(LineStyle{false, false, {300, -4, 128}});
  EXPECT_EQ(window.model().NewestLineStyle(), (LineStyle{false, false, {255, 0, 128}}));
  // The other boxes keep their own look.
  EXPECT_FALSE(probe.Find<QPlainTextEdit>("txtChat")->font().bold());
}

TEST_F(ConsoleWindowTest, NoticeWithoutSinkNeverBlocks) {
  window.show();
  window.model().Notice("Bad <b>entry</b> in WE");  // returns at once: no exec()
  auto boxes = window.findChildren<QMessageBox*>();
  ASSERT_EQ(boxes.size(), 1);
  QMessageBox* box = boxes.front();
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->text(), QStringLiteral("Bad <b>entry</b> in WE"));
  window.close();  // closes the notice with the console
  EXPECT_FALSE(box->isVisible());

  std::vector<std::string> seen;
  ConsoleWindow sunk(*FindEdition("tarnelreg"));
  sunk.SetNoticeSink([&](const std::string& text) { seen.push_back(text); });
  sunk.model().Notice("one");
  EXPECT_EQ(seen, std::vector<std::string>{"one"});
  EXPECT_TRUE(sunk.findChildren<QMessageBox*>().isEmpty());
}

// A busy match can refuse the same box at every frag: the notices must not
// pile up as windows.
TEST_F(ConsoleWindowTest, NoticesShareOneBox) {
  window.show();
  const struct {
    const char* notice;
    QString shown;
  } steps[] = {
      {"bad frag box", QStringLiteral("bad frag box")},
      {"bad frag box", QStringLiteral("bad frag box\n\n(2 times)")},
      {"bad frag box", QStringLiteral("bad frag box\n\n(3 times)")},
      {"bad WE", QStringLiteral("bad WE")},
      {"bad frag box", QStringLiteral("bad frag box")},
  };
  for (const auto& step : steps) {
    window.model().Notice(step.notice);
    const auto boxes = window.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1) << step.notice;
    EXPECT_EQ(boxes.front()->text(), step.shown);
    EXPECT_TRUE(boxes.front()->isVisible());
  }
  // Once closed, the next notice opens a fresh box with no count.
  window.findChildren<QMessageBox*>().front()->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  window.model().Notice("bad frag box");
  const auto boxes = window.findChildren<QMessageBox*>();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes.front()->text(), QStringLiteral("bad frag box"));
}

// Every caption reads whole at the layout's sizes with the console's font:
// a missing font package or a font too large shows here first.
void ExpectCaptionsFit(const QWidget* form) {
  const QFontInfo info(ConsoleFont());
  for (const QWidget* w : form->findChildren<QWidget*>()) {
    const QFontMetrics metrics(w->font());
    QString text;
    int room = w->width();
    if (auto* label = qobject_cast<const QLabel*>(w)) {
      text = label->text();
    } else if (auto* option = qobject_cast<const QRadioButton*>(w)) {
      text = option->text();
      room -= option->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, option) +
              option->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, option);
    } else if (auto* button = qobject_cast<const QAbstractButton*>(w)) {
      text = button->text();
      room -= 8;
    } else if (auto* frame = qobject_cast<const QGroupBox*>(w)) {
      text = frame->title();
      room -= 12;
    } else {
      continue;
    }
    EXPECT_LE(metrics.horizontalAdvance(text), room)
        << form->objectName().toStdString() << "." << w->objectName().toStdString() << " \""
        << text.toStdString() << "\" in font " << info.family().toStdString() << " "
        << info.pixelSize() << "px";
    EXPECT_LE(metrics.height(), w->height() + 1) << w->objectName().toStdString();
  }
}

TEST(ConsoleCaptions, FitTheirControls) {
  EXPECT_EQ(QFontInfo(ConsoleFont()).family(), QStringLiteral("Liberation Sans"))
      << "the console's font is not installed (fonts-liberation2)";
  for (const Edition& edition : Editions()) {
    ConsoleWindow window(edition);
    ExpectCaptionsFit(&window);
  }
  VirtualClock clock;
  SandboxWorld world(clock);
  ConsoleProgram program(world, clock, MakeZoneMode(), Settings{});
  LoginDialog login(program.host(), program.model(), nullptr);
  ExpectCaptionsFit(&login);
  TeleportDialog teleport(program.host(), program.model(), nullptr);
  ExpectCaptionsFit(&teleport);
  EXPECT_EQ(login.findChild<QLineEdit*>("txtPPW")->echoMode(), QLineEdit::Password);
}

}  // namespace
}  // namespace tarnel

/*
 * Carries text, lengths and style between plain console values and Qt widgets. Text going in
 * passes line by line through LineToWidget, which leaves no character that could split a block,
 * and ReplaceChangedBlocks then relies on one line being one block. Text coming out is read block
 * by block, with the control pictures left as they are. Lengths go both ways through LogicalDpi.
 * Nothing is kept between calls: the widget holds all the state.
 */
#include "console/qt/qt_text.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <vector>

namespace tarnel {
namespace {

constexpr char16_t kCrPicture = u'\u240D';
constexpr char16_t kLfPicture = u'\u240A';

int LogicalDpi(const QWidget* widget) {
  int dpi = 96;
  if (widget) {
    dpi = widget->logicalDpiX();
  } else if (QGuiApplication::instance() && QGuiApplication::primaryScreen()) {
    dpi = static_cast<int>(std::lround(QGuiApplication::primaryScreen()->logicalDotsPerInch()));
  }
  // A screen that reports 72 dpi is treated as 96, and the division in PixelsToTwips never meets
  // zero.
  return std::max(96, dpi);
}

// The scoreboard is rewritten every tick and mostly gets back what it holds
// with a line or two changed. Only the blocks that differ are edited, one
// edit each, so only they are laid out again; the document ends as
// setPlainText would leave it, its undo history cleared likewise.
void ReplaceChangedBlocks(QTextDocument* doc, const std::vector<QString>& lines) {
  const int old_count = doc->blockCount();
  const int new_count = static_cast<int>(lines.size());
  int prefix = 0;
  QTextBlock first = doc->firstBlock();
  while (prefix < old_count && prefix < new_count && first.text() == lines[prefix]) {
    ++prefix;
    first = first.next();
  }
  if (prefix == old_count && prefix == new_count) return;
  int suffix = 0;
  QTextBlock last = doc->lastBlock();
  // Taking prefix off both bounds keeps a line from being matched at both ends. From A, A to A, A,
  // A the prefix is 2 and the suffix 0, so one line is added.
  while (suffix < old_count - prefix && suffix < new_count - prefix &&
         last.text() == lines[new_count - 1 - suffix]) {
    ++suffix;
    last = last.previous();
  }
  // Blocks prefix .. prefix + old_mid - 1 (first .. last) give way to lines
  // prefix .. prefix + new_mid - 1.
  const int old_mid = old_count - prefix - suffix;
  const int new_mid = new_count - prefix - suffix;

  const bool undo = doc->isUndoRedoEnabled();
  doc->setUndoRedoEnabled(false);
  QTextCursor cursor(doc);
  auto select_blocks = [&cursor](const QTextBlock& from, const QTextBlock& to) {
    cursor.setPosition(from.position());
    // A block's length counts its separator, so the selection stops one short and the block
    // outlives the replacement.
    cursor.setPosition(to.position() + to.length() - 1, QTextCursor::KeepAnchor);
  };
  std::vector<int> changed;
  if (old_mid == new_mid) {
    QTextBlock block = first;
    for (int i = prefix; i < prefix + old_mid; ++i, block = block.next())
      if (block.text() != lines[i]) changed.push_back(i);
  }
  // Many scattered changes (New Game's zeros) cost less as one rewrite.
  const bool in_place =
      old_mid == new_mid &&
      (changed.size() <= 32 || changed.size() * 4 <= static_cast<std::size_t>(old_mid));
  // 40 changes in 100 blocks make 160, over 100, and are rewritten at once; in 200 blocks they are
  // edited one by one. Block numbers hold meanwhile, since no line brings a break.
  if (in_place) {
    for (int i : changed) {
      const QTextBlock block = doc->findBlockByNumber(i);
      select_blocks(block, block);
      cursor.insertText(lines[i]);
    }
  } else if (new_mid > 0) {
    QString joined;
    for (int i = prefix; i < prefix + new_mid; ++i) {
      if (i > prefix) joined += u'\n';
      joined += lines[i];
    }
    if (old_mid > 0) {
      select_blocks(first, last);
      cursor.insertText(joined);
    } else if (first.isValid()) {
      cursor.setPosition(first.position());
      cursor.insertText(joined + u'\n');
    } else {
      // Every old block matched, so first ran off the end: the new lines go last, behind a break
      // of their own.
      const QTextBlock end = doc->lastBlock();
      cursor.setPosition(end.position() + end.length() - 1);
      cursor.insertText(u'\n' + joined);
    }
  } else {
    // Whole blocks go, with the break that joins them to what remains.
    const QTextBlock after = last.next();
    if (after.isValid()) {
      cursor.setPosition(first.position());
      cursor.setPosition(after.position(), QTextCursor::KeepAnchor);
    } else {
      // At the document's end no break follows, so the one before goes: from a, b, c to a, b the
      // cut runs from the end of b to the end of c.
      const QTextBlock before = first.previous();
      cursor.setPosition(before.position() + before.length() - 1);
      cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
  }
  doc->setUndoRedoEnabled(undo);
}

}  // namespace

QString ToQt(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string FromQt(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString LineToWidget(const std::string& line) {
  QString text = ToQt(line);
  for (QChar& c : text) {
    switch (c.unicode()) {
      case u'\r': c = QChar(kCrPicture); break;
      case u'\n': c = QChar(kLfPicture); break;
      // Each of these would start a new block inside the document.
      case 0x2029:
      case 0xFDD0:
      case 0xFDD1: c = QChar::ReplacementCharacter; break;
      default: break;
    }
  }
  return text;
}

std::string WidgetLineForm(std::string_view line) {
  return FromQt(LineToWidget(std::string(line)));
}

// Blocks are read one at a time because toPlainText would turn no-break spaces into plain ones. A
// null widget, or one of another kind, gives an empty string.
std::string WidgetText(const QWidget* widget) {
  if (auto* line = qobject_cast<const QLineEdit*>(widget)) return FromQt(line->text());
  if (auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) {
    std::string text;
    for (QTextBlock block = edit->document()->firstBlock(); block.isValid();
         block = block.next()) {
      if (block != edit->document()->firstBlock()) text += "\r\n";
      text += FromQt(block.text());
    }
    return text;
  }
  return std::string();
}

void SetWidgetText(QWidget* widget, const std::string& text) {
  if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    line->setText(LineToWidget(text));
    return;
  }
  if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
    std::vector<QString> lines;
    for (const std::string& l : SplitConsoleLines(text)) lines.push_back(LineToWidget(l));
    ReplaceChangedBlocks(edit->document(), lines);
  }
}

int TwipsToPixels(int twips, const QWidget* widget) {
  // 100 twips at 96 dpi are 6.67, so 7 pixels, and these come back as 105 twips: a round trip is
  // not exact.
  return static_cast<int>(std::lround(static_cast<double>(twips) * LogicalDpi(widget) / 1440.0));
}

int PixelsToTwips(int pixels, const QWidget* widget) {
  return static_cast<int>(std::lround(static_cast<double>(pixels) * 1440.0 / LogicalDpi(widget)));
}

// Width is rounded apart from left: 100 and 100 twips give 7 + 7 = 14 pixels at 96 dpi, while 200
// twips give 13.
QRect TwipsRect(int left, int top, int width, int height, const QWidget* widget) {
  return QRect(TwipsToPixels(left, widget), TwipsToPixels(top, widget),
               TwipsToPixels(width, widget), TwipsToPixels(height, widget));
}

QFont ConsoleFont() {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(7.5);
  return font;
}

LineStyle WidgetStyle(const QWidget* widget) {
  LineStyle style;
  if (!widget) return style;
  style.bold = widget->font().bold();
  style.italic = widget->font().italic();
  // The Active group is read whether or not the window has the focus; SetWidgetStyle sets the
  // colour in every group, so it is found here.
  const QColor color = widget->palette().color(QPalette::Active, QPalette::Text);
  style.color = Rgb{color.red(), color.green(), color.blue()};
  return style;
}

void SetWidgetStyle(QWidget* widget, const LineStyle& style) {
  if (!widget) return;
  QFont font = widget->font();
  font.setBold(style.bold);
  font.setItalic(style.italic);
  widget->setFont(font);
  QPalette palette = widget->palette();
  // QColor turns invalid on a part outside 0 to 255, so 300 is taken as 255.
  auto clamp = [](int v) { return std::clamp(v, 0, 255); };
  palette.setColor(QPalette::Text,
                   QColor(clamp(style.color.red), clamp(style.color.green), clamp(style.color.blue)));
  widget->setPalette(palette);
}

}  // namespace tarnel

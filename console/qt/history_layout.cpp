#include "console/qt/history_layout.h"

#include <QFontMetricsF>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <climits>
#include <cmath>

namespace tarnel {
namespace {

// Words up to this long are left to Qt's own word wrap.
constexpr int kLongWord = 32;

}  // namespace

void LayOutWrapped(QTextLayout& layout, const QString& text, qreal width, qreal margin) {
  const QTextOption option = layout.textOption();
  QTextOption anywhere = option;
  anywhere.setWrapMode(QTextOption::WrapAnywhere);
  const bool word_wrap = option.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere;
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);

  qreal height = 0;
  int next_break = -1;  // the first break opportunity after the line's start
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLeadingIncluded(true);
    const int start = line.textStart();
    if (word_wrap && next_break <= start) {
      breaks.setPosition(start);
      const qsizetype found = breaks.toNextBoundary();
      next_break = found >= 0 ? static_cast<int>(found) : static_cast<int>(text.size());
    }
    bool placed = false;
    if (word_wrap && next_break - start > kLongWord) {
      // Broken anywhere, the line must end inside the word for word wrap
      // to have broken it the same way; otherwise it is laid out again.
      layout.setTextOption(anywhere);
      line.setLineWidth(width);
      layout.setTextOption(option);
      const int end = line.textStart() + line.textLength();
      placed = end < next_break;
      for (int i = start; placed && i < end; ++i) placed = !text.at(i).isSpace();
    }
    if (!placed) line.setLineWidth(width);
    line.setPosition(QPointF(margin, height));
    height += line.height();
    if (line.leading() < 0) height += std::ceil(line.leading());
  }
  layout.endLayout();
}

HistoryLayout::HistoryLayout(QTextDocument* document, const QPlainTextEdit* box)
    : QPlainTextDocumentLayout(document), box_(box), block_count_(document->blockCount()) {}

QRectF HistoryLayout::blockBoundingRect(const QTextBlock& block) const {
  if (block.isValid() && block.layout()->lineCount() == 0)
    const_cast<HistoryLayout*>(this)->LayOut(block);
  return QPlainTextDocumentLayout::blockBoundingRect(block);
}

// An edit inside one block would have Qt's layout lay that block out again
// its own way; it is laid out here instead, and the view told as Qt would.
void HistoryLayout::documentChanged(int from, int charsRemoved, int charsAdded) {
  QTextDocument* doc = document();
  const QTextBlock start = doc->findBlock(from);
  const QTextBlock end = doc->findBlock(std::max(0, from + charsRemoved + charsAdded - 1));
  if (start == end && doc->blockCount() == block_count_ && start.isValid() && start.length()) {
    const qreal before = blockBoundingRect(start).height();
    QTextBlock(start).clearLayout();
    if (blockBoundingRect(start).height() == before) {
      emit updateBlock(start);
    } else {
      emit update(QRectF(0., -doc->documentMargin(), 1000000000., 1000000000.));
    }
    return;
  }
  block_count_ = doc->blockCount();
  QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
}

void HistoryLayout::LayOut(const QTextBlock& block) {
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
  LayOutWrapped(*layout, block.text(), width, margin);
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

void UseHistoryLayout(QPlainTextEdit* box) {
  auto* history = new QTextDocument(box);
  history->setDefaultTextOption(box->document()->defaultTextOption());
  history->setDocumentLayout(new HistoryLayout(history, box));
  history->setDefaultFont(box->font());
  box->setDocument(history);
  history->setDocumentMargin(1);
}

}  // namespace tarnel

#include "console/qt/history_layout.h"

#include <QFontMetricsF>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <climits>
#include <cmath>

namespace tarnel {

QRectF HistoryLayout::blockBoundingRect(const QTextBlock& block) const {
  if (block.isValid() && block.layout()->lineCount() == 0)
    const_cast<HistoryLayout*>(this)->LayOut(block);
  return QPlainTextDocumentLayout::blockBoundingRect(block);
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

void UseHistoryLayout(QPlainTextEdit* box) {
  auto* history = new QTextDocument(box);
  history->setDocumentLayout(new HistoryLayout(history, box));
  history->setDefaultFont(box->font());
  box->setDocument(history);
  history->setDocumentMargin(1);
}

}  // namespace tarnel

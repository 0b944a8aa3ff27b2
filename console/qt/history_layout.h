// The chat boxes' layout: Qt's plain-text layout without the whole-document
// measuring that makes a pushed line cost the whole history, and without
// the word wrap that makes a line of one long word cost its length squared.
#pragma once

#include <QPlainTextDocumentLayout>

class QPlainTextEdit;
class QTextBlock;
class QTextLayout;

namespace tarnel {

// The chat boxes' layout. Qt's plain-text layout keeps track of its widest
// block to size a horizontal scroll bar, and whenever that block is laid
// out narrower (or the block it thinks is widest was cut or moved) it
// measures every block of the document again: with a long history, pushing
// a line would then cost the whole history at each repaint. These boxes
// wrap and have no horizontal scroll bar, so their blocks are laid out here
// the same way but without that bookkeeping.
class HistoryLayout final : public QPlainTextDocumentLayout {
 public:
  // The box wraps its lines at the width of its viewport.
  HistoryLayout(QTextDocument* document, const QPlainTextEdit* box);

  QRectF blockBoundingRect(const QTextBlock& block) const override;

 protected:
  void documentChanged(int from, int charsRemoved, int charsAdded) override;

 private:
  void LayOut(const QTextBlock& block);

  const QPlainTextEdit* box_;
  int block_count_;
  bool size_change_pending_ = false;
};

// Lays out the lines of text (the layout's own, or its block's) at the
// given width and left margin, breaking them where Qt's word wrap does. Qt
// measures a word to its end before it breaks it, for every line it fills,
// so a line of one long word would cost its length squared; a line that
// starts inside a word too wide for it is broken anywhere here, as word wrap
// would break it, at the cost of that line alone.
void LayOutWrapped(QTextLayout& layout, const QString& text, qreal width, qreal margin);

// Gives the box a document laid out this way, keeping its text options.
void UseHistoryLayout(QPlainTextEdit* box);

}  // namespace tarnel

// The chat history's layout: Qt's plain-text layout without the
// whole-document measuring that makes a pushed line cost the whole history.
#pragma once

#include <QPlainTextDocumentLayout>

class QPlainTextEdit;
class QTextBlock;

namespace tarnel {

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

  QRectF blockBoundingRect(const QTextBlock& block) const override;

 private:
  void LayOut(const QTextBlock& block);

  const QPlainTextEdit* box_;
  bool size_change_pending_ = false;
};

// Gives the box a history document laid out this way.
void UseHistoryLayout(QPlainTextEdit* box);

}  // namespace tarnel

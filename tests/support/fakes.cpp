#include "tests/support/fakes.h"

namespace tarnel::testing {

std::string FakeView::Text(Box box) const {
  if (box != Box::Chat) return boxes_.at(Index(box));
  return JoinConsoleLines({history_.begin(), history_.end()});
}

void FakeView::SetText(Box box, const std::string& text) {
  if (box != Box::Chat) {
    boxes_.at(Index(box)) = text;
    return;
  }
  const std::vector<std::string> lines = SplitConsoleLines(text);
  history_.assign(lines.begin(), lines.end());
}

void FakeView::TrimHistory(std::size_t max_lines) {
  // The newest, still empty line stays; the oldest above it go.
  while (history_.size() > max_lines && history_.size() >= 2) history_.erase(history_.end() - 2);
}

}  // namespace tarnel::testing

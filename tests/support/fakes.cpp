#include "tests/support/fakes.h"

#include <algorithm>

namespace tarnel::testing {

std::string FakeView::Text(Box box) const {
  auto it = boxes.find(box);
  return it == boxes.end() ? std::string() : it->second;
}

void FakeView::SetText(Box box, const std::string& text) { boxes[box] = text; }

void FakeView::PrependHistoryLine(const std::string& line) {
  boxes[Box::Chat] = line + "\r\n" + Text(Box::Chat);
}

void FakeView::AppendHistoryLine(const std::string& line) {
  boxes[Box::Chat] = Text(Box::Chat) + "\r\n" + line;
}

std::size_t FakeView::HistoryLineCount() const { return SplitConsoleLines(Text(Box::Chat)).size(); }

void FakeView::TrimHistory(std::size_t max_lines) {
  std::vector<std::string> lines = SplitConsoleLines(Text(Box::Chat));
  while (lines.size() > max_lines && lines.size() >= 2) lines.erase(lines.end() - 2);
  boxes[Box::Chat] = JoinConsoleLines(lines);
}

}  // namespace tarnel::testing

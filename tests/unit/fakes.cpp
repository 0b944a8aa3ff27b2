/*
 * Keeps each box's text in a map, with the chat history held as one string of lines parted by CR
 * LF, which is split to be counted or trimmed and then joined again.
 */
#include "fakes.h"

#include <algorithm>

namespace tarnel::testing {
namespace {

// There is one line more than there are breaks, so empty text counts as one empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find("\r\n", start);
    if (at == std::string::npos) break;
    lines.push_back(text.substr(start, at - start));
    start = at + 2;
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += "\r\n";
    text += lines[i];
  }
  return text;
}

}  // namespace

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

std::size_t FakeView::HistoryLineCount() const { return SplitLines(Text(Box::Chat)).size(); }

// Drops the line before the last until max_lines remain: A, B, C and an empty end cut to 3 become
// A, B and the empty end. The last line stays even for 0.
void FakeView::TrimHistory(std::size_t max_lines) {
  std::vector<std::string> lines = SplitLines(Text(Box::Chat));
  while (lines.size() > max_lines && lines.size() >= 2) lines.erase(lines.end() - 2);
  boxes[Box::Chat] = JoinLines(lines);
}

}  // namespace tarnel::testing

/*
 * Splits console text into lines and joins them again, so that joining a split text gives it back
 * unchanged.
 */
#include "match/ports/console_view.h"

namespace tarnel {

std::vector<std::string> SplitConsoleLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find("\r\n", start);
    if (at == std::string::npos) break;
    lines.push_back(text.substr(start, at - start));
    start = at + 2;
  }
  // The rest is a line even when empty: "" gives one line, "a\r\n" gives "a" and "".
  lines.push_back(text.substr(start));
  return lines;
}

std::string JoinConsoleLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += "\r\n";
    text += lines[i];
  }
  return text;
}

}  // namespace tarnel

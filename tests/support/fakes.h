// A plain console for unit tests: boxes held as strings, notices kept.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "match/ports/console_view.h"

namespace tarnel::testing {

class FakeView final : public ConsoleView {
 public:
  std::string Text(Box box) const override;
  void SetText(Box box, const std::string& text) override;
  void PrependHistoryLine(const std::string& line) override;
  void AppendHistoryLine(const std::string& line) override;
  std::size_t HistoryLineCount() const override;
  void TrimHistory(std::size_t max_lines) override;
  LineStyle NewestLineStyle() const override { return style; }
  void SetNewestLineStyle(const LineStyle& s) override { style = s; }
  bool FragLimitSelected() const override { return fragSelected; }
  std::string Caption() const override { return caption; }
  void SetCaption(const std::string& c) override { caption = c; }
  void Notice(const std::string& text) override { notices.push_back(text); }

  std::map<Box, std::string> boxes;
  LineStyle style;
  bool fragSelected = true;
  std::string caption = "Currently Logged Out";
  std::vector<std::string> notices;
};

}  // namespace tarnel::testing

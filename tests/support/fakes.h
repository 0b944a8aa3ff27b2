// The console without widgets, for the tests, the benchmarks and the runner's
// rigs: boxes held as strings, the history as lines, notices kept.
#pragma once

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "match/ports/console_view.h"

namespace tarnel::testing {

class FakeView final : public ConsoleView {
 public:
  std::string Text(Box box) const override;
  void SetText(Box box, const std::string& text) override;
  // Lines go in and out at both ends, so a long history costs what a
  // window's would, not a copy of the whole box per line.
  void PrependHistoryLine(const std::string& line) override { history_.push_front(line); }
  void AppendHistoryLine(const std::string& line) override { history_.push_back(line); }
  std::size_t HistoryLineCount() const override { return history_.size(); }
  void TrimHistory(std::size_t max_lines) override;
  LineStyle NewestLineStyle() const override { return style; }
  void SetNewestLineStyle(const LineStyle& s) override { style = s; }
  bool FragLimitSelected() const override { return fragSelected; }
  void SelectFragLimit(bool frag) override { fragSelected = frag; }
  std::string Caption() const override { return caption; }
  void SetCaption(const std::string& c) override { caption = c; }
  void Notice(const std::string& text) override { notices.push_back(text); }

  LineStyle style;
  bool fragSelected = true;
  std::string caption = "Currently Logged Out";
  std::vector<std::string> notices;

 private:
  static std::size_t Index(Box box) { return static_cast<std::size_t>(box); }
  std::array<std::string, static_cast<std::size_t>(Box::SignUp) + 1> boxes_;
  // The chat box's lines as SplitConsoleLines gives them: an empty box is one
  // empty line.
  std::deque<std::string> history_{std::string()};
};

}  // namespace tarnel::testing

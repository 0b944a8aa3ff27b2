// A console without widgets for the engine's benchmarks: boxes as strings,
// the history as a capped list.
#pragma once

#include <array>
#include <deque>
#include <string>

#include "match/ports/console_view.h"

namespace tarnel::bench {

// Holds a console's state in plain members, so calls on the view cost little more than string
// copies and deque operations. Box text sits in an array indexed by the Box value, while history
// lines sit in a separate deque with the newest in front; reading Box::Chat returns its own slot,
// not the history.
class PlainView final : public ConsoleView {
 public:
  std::string Text(Box box) const override { return texts_[Index(box)]; }
  void SetText(Box box, const std::string& text) override { texts_[Index(box)] = text; }
  void PrependHistoryLine(const std::string& line) override { history_.push_front(line); }
  void AppendHistoryLine(const std::string& line) override { history_.push_back(line); }
  // The extra one stands for the trailing empty line, which the deque doesn't hold.
  std::size_t HistoryLineCount() const override { return history_.size() + 1; }
  // With five stored lines and a limit of 3, three are popped, leaving two plus the trailing one.
  void TrimHistory(std::size_t max_lines) override {
    while (history_.size() + 1 > max_lines && !history_.empty()) history_.pop_back();
  }
  LineStyle NewestLineStyle() const override { return style_; }
  void SetNewestLineStyle(const LineStyle& style) override { style_ = style; }
  bool FragLimitSelected() const override { return fragSelected; }
  std::string Caption() const override { return caption_; }
  void SetCaption(const std::string& caption) override { caption_ = caption; }
  void Notice(const std::string&) override {}

  bool fragSelected = true;

 private:
  static std::size_t Index(Box box) { return static_cast<std::size_t>(box); }
  // Indexing is unchecked, so each Box value must stay below 32.
  std::array<std::string, 32> texts_;
  std::deque<std::string> history_;
  LineStyle style_;
  std::string caption_;
};

}  // namespace tarnel::bench

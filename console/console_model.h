// The operator console's state without any front end: the boxes, the option
// buttons, the chat history, the newest line's style, the caption and the
// notices. The host writes it through ConsoleView; every front end (the Qt
// window, a page, none at all) draws it from here and writes the operator's
// edits back through Edit and SelectFragLimit, and follows it by listening.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "match/edition.h"
#include "match/ports/console_view.h"

namespace tarnel {

inline constexpr std::size_t kBoxCount = static_cast<std::size_t>(Box::SignUp) + 1;

// The boxes that hold several lines (the chat boxes and the scoreboard);
// every other box is one line.
bool IsMultiLineBox(Box box);
// The control's name in every front end: "txtMain", "txtChat", ...
const char* BoxName(Box box);

// One change, as a listener hears it, after it is made.
struct ConsoleChange {
  enum class Kind {
    Text,            // box's text was set or edited
    HistoryPrepend,  // text is the line now first
    HistoryAppend,   // text is the line now last
    HistoryTrim,     // count lines went just above the trailing line
    HistoryReset,    // the whole history was replaced (an operator's edit)
    NewestStyle,
    FragLimit,
    Caption,
    Notice,  // text is the notice, in its display form
  };
  Kind kind = Kind::Text;
  Box box = Box::Main;
  std::string_view text;
  std::size_t count = 0;
};

class ConsoleModel final : public ConsoleView {
 public:
  using Listener = std::function<void(const ConsoleChange&)>;
  // How a box shows one line of text: what reads back from it. The default
  // keeps the line as given but for a lone CR or LF, which shows as its
  // control picture; the Qt programs give the widgets' own form, so a
  // console without a window holds what a window would.
  using LineForm = std::function<std::string(std::string_view line)>;

  // An edition's console lacks the other edition's boxes: they read empty
  // and keep nothing.
  explicit ConsoleModel(EditionKind kind = EditionKind::Zone);
  bool HasBox(Box box) const { return present_[static_cast<std::size_t>(box)]; }

  void SetLineForm(LineForm form) { line_form_ = std::move(form); }

  // Listeners hear every change from the next one on; the id removes one.
  int Listen(Listener listener);
  void Unlisten(int id);

  // --- What a front end does on the operator's behalf
  // The operator typed or pasted into a box: its text becomes text, in the
  // form the box shows it.
  void Edit(Box box, const std::string& text);
  // A front end's box now shows text after the operator's edit: the model
  // holds it as shown, and the other listeners hear of it.
  void Edited(Box box, const std::string& text, int from_listener);
  void SelectFragLimit(bool frag) override;  // optFrag, or optTime when false
  // A front end that draws a box in a form of its own (a widget that reads
  // back otherwise) keeps the model to what it shows; nobody is told. Only
  // a one-line box may be corrected from inside a listener.
  void Correct(Box box, const std::string& text);

  // --- Reading
  const std::deque<std::string>& HistoryLines() const { return history_; }
  // The notices shown so far, oldest first; the last kNoticesKept.
  const std::deque<std::string>& Notices() const { return notices_; }
  static constexpr std::size_t kNoticesKept = 50;

  // --- ConsoleView
  std::string Text(Box box) const override;
  void SetText(Box box, const std::string& text) override;
  void PrependHistoryLine(const std::string& line) override;
  void AppendHistoryLine(const std::string& line) override;
  std::size_t HistoryLineCount() const override { return history_.size(); }
  void TrimHistory(std::size_t max_lines) override;
  LineStyle NewestLineStyle() const override { return style_; }
  void SetNewestLineStyle(const LineStyle& style) override;
  bool FragLimitSelected() const override { return frag_; }
  std::string Caption() const override { return caption_; }
  void SetCaption(const std::string& caption) override;
  void Notice(const std::string& text) override;

 private:
  std::string Line(std::string_view line) const;
  std::string BoxForm(Box box, const std::string& text) const;
  void Tell(const ConsoleChange& change);
  void ResetHistory(const std::string& text);

  LineForm line_form_;
  std::array<std::string, kBoxCount> boxes_;
  std::array<bool, kBoxCount> present_{};
  // The chat box's lines: an empty box is one empty line.
  std::deque<std::string> history_{std::string()};
  LineStyle style_;
  bool frag_ = true;
  std::string caption_;
  std::deque<std::string> notices_;
  std::map<int, Listener> listeners_;
  int next_id_ = 1;
};

}  // namespace tarnel

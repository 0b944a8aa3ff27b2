/*
 * Keeps the console's text, history, style, caption and notices apart from any widget, and reports
 * changes to registered listeners. Changes from the program pass through the line form before they
 * are stored and told to every listener. Text coming back from a front end takes another path:
 * Edited stores it as given and tells the other listeners, while Correct stores it and tells
 * nobody. The history is a list of lines with the newest in front, and stands in for the text of
 * Box::Chat.
 */
#include "console/console_model.h"

#include <algorithm>

#include "host/world/referee_words.h"
#include "match/ports/display_text.h"

namespace tarnel {
namespace {

// Looked up by the Box value, so the order here must follow the enumerators.
constexpr const char* kBoxNames[kBoxCount] = {
    "txtMain", "txtChatF", "txtChat", "txtNames", "txtScore", "txtDeaths", "txtKVD",
    "txtPlaying", "txtFrag", "txtTime", "txtZgz", "txtYgz", "txtXgz", "txtYawgz",
    "txtNWx", "txtNWz", "txtSEx", "txtSEz", "txtSignUp"};

std::size_t Index(Box box) { return static_cast<std::size_t>(box); }

// A text block holds no line break: a lone one shows as its picture.
std::string PlainLineForm(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line) {
    if (c == '\r') {
      // One byte becomes three in UTF-8, so the result can outgrow the space reserved.
      out += "\xE2\x90\x8D";
    } else if (c == '\n') {
      out += "\xE2\x90\x8A";
    } else {
      out += c;
    }
  }
  return out;
}

int Clamp(int v) { return std::clamp(v, 0, 255); }

}  // namespace

bool IsMultiLineBox(Box box) {
  switch (box) {
    case Box::ChatF:
    case Box::Chat:
    case Box::Names:
    case Box::Score:
    case Box::Deaths:
    case Box::KVD:
    case Box::Playing:
      return true;
    default:
      return false;
  }
}

const char* BoxName(Box box) { return kBoxNames[Index(box)]; }

ConsoleModel::ConsoleModel(EditionKind kind) : caption_(phrase::kLoggedOutCaption) {
  present_.fill(true);
  const bool zone = kind == EditionKind::Zone;
  // The four corner boxes exist only in the Zone edition, and the sign-up box only outside it.
  // SetText and Edited ignore a box that isn't present.
  for (Box box : {Box::NWx, Box::NWz, Box::SEx, Box::SEz}) present_[Index(box)] = zone;
  present_[Index(Box::SignUp)] = !zone;
}

int ConsoleModel::Listen(Listener listener) {
  // Ids count upwards and aren't reused after Unlisten, so an old id can't remove a newer
  // listener.
  const int id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void ConsoleModel::Unlisten(int id) { listeners_.erase(id); }

void ConsoleModel::Tell(const ConsoleChange& change) {
  for (auto& [id, listener] : listeners_) listener(change);
}

std::string ConsoleModel::Line(std::string_view line) const {
  // A line form that has been set replaces the default entirely, line-break pictures included.
  return line_form_ ? line_form_(line) : PlainLineForm(line);
}

std::string ConsoleModel::BoxForm(Box box, const std::string& text) const {
  // A one-line box is formed whole, so its breaks become pictures. A multi-line box is split
  // first, so the breaks between its lines survive.
  if (!IsMultiLineBox(box)) return Line(text);
  std::vector<std::string> lines = SplitConsoleLines(text);
  for (std::string& line : lines) line = Line(line);
  return JoinConsoleLines(lines);
}

std::string ConsoleModel::Text(Box box) const {
  // Joined anew from the whole history on each call, so the cost grows with the log.
  if (box == Box::Chat) return JoinConsoleLines({history_.begin(), history_.end()});
  return boxes_[Index(box)];
}

void ConsoleModel::SetText(Box box, const std::string& text) {
  if (box == Box::Chat) {
    ResetHistory(text);
    return;
  }
  if (!HasBox(box)) return;
  std::string& held = boxes_[Index(box)];
  // Told even when unchanged: the same chat line twice is two lines.
  held = BoxForm(box, text);
  if (IsMultiLineBox(box)) {
    Tell({ConsoleChange::Kind::Text, box, held, 0});
    return;
  }
  // A front end may correct a one-line box while it is told: the others
  // hear the text as set.
  const std::string told = held;
  Tell({ConsoleChange::Kind::Text, box, told, 0});
}

void ConsoleModel::ResetHistory(const std::string& text) {
  // Each line is formed separately, and listeners get only the new line count, not the text.
  std::vector<std::string> lines = SplitConsoleLines(text);
  history_.clear();
  for (std::string& line : lines) history_.push_back(Line(line));
  Tell({ConsoleChange::Kind::HistoryReset, Box::Chat, {}, history_.size()});
}

void ConsoleModel::Edit(Box box, const std::string& text) { SetText(box, text); }

// Takes text a front end already shows, so no line form is applied. The sender is skipped because
// it has the text.
void ConsoleModel::Edited(Box box, const std::string& text, int from_listener) {
  if (!HasBox(box)) return;
  ConsoleChange change{ConsoleChange::Kind::Text, box, {}, 0};
  if (box == Box::Chat) {
    const std::vector<std::string> lines = SplitConsoleLines(text);
    history_.assign(lines.begin(), lines.end());
    change.kind = ConsoleChange::Kind::HistoryReset;
    change.count = history_.size();
  } else {
    // Unchanged text ends here without a report, unlike in SetText. The history branch above has
    // no such check.
    if (boxes_[Index(box)] == text) return;
    boxes_[Index(box)] = text;
    change.text = boxes_[Index(box)];
  }
  for (auto& [id, listener] : listeners_)
    if (id != from_listener) listener(change);
}

// Silent on purpose of its use during a report: telling listeners from here would start another
// round inside the first.
void ConsoleModel::Correct(Box box, const std::string& text) {
  if (box == Box::Chat) {
    const std::vector<std::string> lines = SplitConsoleLines(text);
    history_.assign(lines.begin(), lines.end());
    return;
  }
  if (HasBox(box)) boxes_[Index(box)] = text;
}

void ConsoleModel::SelectFragLimit(bool frag) {
  if (frag == frag_) return;
  frag_ = frag;
  Tell({ConsoleChange::Kind::FragLimit, Box::Frag, {}, 0});
}

void ConsoleModel::PrependHistoryLine(const std::string& line) {
  history_.push_front(Line(line));
  // Listeners get the stored form of the line, which may differ from the argument.
  Tell({ConsoleChange::Kind::HistoryPrepend, Box::Chat, history_.front(), 1});
}

void ConsoleModel::AppendHistoryLine(const std::string& line) {
  history_.push_back(Line(line));
  Tell({ConsoleChange::Kind::HistoryAppend, Box::Chat, history_.back(), 1});
}

void ConsoleModel::TrimHistory(std::size_t max_lines) {
  const std::size_t count = history_.size();
  // At least one line is kept, even for a limit of 0.
  if (count <= max_lines || count < 2) return;
  // The trailing line stays; the oldest lines just above it go.
  const std::size_t drop = std::min(count - max_lines, count - 1);
  // With 6 lines and a limit of 4, drop is 2: the fourth and fifth lines go, and the sixth stays
  // as the trailing one.
  history_.erase(history_.end() - 1 - static_cast<std::ptrdiff_t>(drop), history_.end() - 1);
  Tell({ConsoleChange::Kind::HistoryTrim, Box::Chat, {}, drop});
}

void ConsoleModel::SetNewestLineStyle(const LineStyle& style) {
  const LineStyle shown{style.bold, style.italic,
                        Rgb{Clamp(style.color.red), Clamp(style.color.green),
                            Clamp(style.color.blue)}};
  // Compared after clamping, so a red of 300 following one of 255 counts as no change and isn't
  // told.
  if (shown == style_) return;
  style_ = shown;
  Tell({ConsoleChange::Kind::NewestStyle, Box::ChatF, {}, 0});
}

void ConsoleModel::SetCaption(const std::string& caption) {
  caption_ = caption;
  Tell({ConsoleChange::Kind::Caption, Box::Main, caption_, 0});
}

void ConsoleModel::Notice(const std::string& text) {
  // A notice may quote what a box or the world held.
  notices_.push_back(DisplayLine(text));
  // The oldest notice goes first, before listeners hear of the new one.
  if (notices_.size() > kNoticesKept) notices_.pop_front();
  Tell({ConsoleChange::Kind::Notice, Box::Main, notices_.back(), 0});
}

}  // namespace tarnel

// What the referee needs of the operator console: its boxes, its option
// buttons, the newest line's style, the caption and notices. The console
// model implements it; tests use a plain fake.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnel {

enum class Box {
  Main,      // txtMain: operator chat line
  ChatF,     // txtChatF: newest chat line
  Chat,      // txtChat: chat history, newest first
  Names,     // txtNames
  Score,     // txtScore
  Deaths,    // txtDeaths
  KVD,       // txtKVD
  Playing,   // txtPlaying
  Frag,      // txtFrag
  Time,      // txtTime
  Zgz,       // txtZgz: respawn NS
  Ygz,       // txtYgz: respawn altitude
  Xgz,       // txtXgz: respawn WE
  Yawgz,     // txtYawgz: respawn yaw
  NWx,       // zone edition only
  NWz,
  SEx,
  SEz,
  SignUp,    // registration edition only
};

struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
  bool operator==(const Rgb&) const = default;
};

struct LineStyle {
  bool bold = false;
  bool italic = false;
  Rgb color;
  bool operator==(const LineStyle&) const = default;
};

// The lines of a box's text: CR LF is the console's only line break.
std::vector<std::string> SplitConsoleLines(const std::string& text);
std::string JoinConsoleLines(const std::vector<std::string>& lines);

class ConsoleView {
 public:
  virtual ~ConsoleView() = default;

  // Texts cross this seam with their lines separated by CR LF.
  virtual std::string Text(Box box) const = 0;
  virtual void SetText(Box box, const std::string& text) = 0;

  // The chat history grows at both ends without being rewritten.
  // Prepend: history becomes line + CR LF + history.
  virtual void PrependHistoryLine(const std::string& line) = 0;
  // Append: history becomes history + CR LF + line.
  virtual void AppendHistoryLine(const std::string& line) = 0;
  virtual std::size_t HistoryLineCount() const = 0;
  // Drops the oldest lines, the one just above the trailing line first,
  // until at most max_lines remain.
  virtual void TrimHistory(std::size_t max_lines) = 0;

  virtual LineStyle NewestLineStyle() const = 0;
  virtual void SetNewestLineStyle(const LineStyle& style) = 0;

  virtual bool FragLimitSelected() const = 0;  // optFrag; otherwise optTime
  // A restored match brings its choice back.
  virtual void SelectFragLimit(bool frag) = 0;

  virtual std::string Caption() const = 0;
  virtual void SetCaption(const std::string& caption) = 0;

  // A message to the operator outside the console's boxes; never blocks.
  virtual void Notice(const std::string& text) = 0;
};

}  // namespace tarnel

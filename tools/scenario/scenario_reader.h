// Reading scenario files: lines, words and commands, with no Qt, so the
// parser can be tested and fuzzed on its own. Whether a named control or
// form exists right now is the runner's business, not the reader's.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/world/sandbox_world.h"
#include "host/world/world_sdk.h"
#include "match/edition.h"
#include "match/ports/refusal.h"

namespace tarnel::scenario {

// One command line of a file, numbered from 1 as an editor counts.
struct Line {
  int number = 0;
  std::string text;  // as written, without the line break
};

// Yields the command lines of a file: blank lines and comments are skipped,
// a CR before the LF and a byte-order mark at the start are dropped.
class LineReader {
 public:
  explicit LineReader(std::istream& in) : in_(in) {}
  bool Next(Line& line);
  // The number the line after the last one read would have.
  int EndLineNumber() const { return number_ + 1; }

 private:
  std::istream& in_;
  int number_ = 0;
};

bool IsCommandLine(std::string_view text);

// A blank-separated word: bare characters, optionally followed by one text in
// double quotes that closes the word (`223="hi there"` is one word).
struct Word {
  std::string bare;
  bool quoted = false;
  std::string text;  // the quoted part, escapes resolved
};

// Splits a line into words; refused, saying why, when it is malformed.
Outcome<std::vector<Word>> SplitWords(std::string_view line);

// --- Commands ---------------------------------------------------------------

// A control: on frmMain (`txtMain`) or on a dialog (`frmLogIn.txtCit`).
struct ControlRef {
  std::string form = "frmMain";
  std::string name;
  std::string written;  // as the line wrote it
};

struct SettingCmd { std::string name; std::string text; };
struct ProgramCmd { std::string name; };
// The network world at HOST or HOST:PORT instead of the sandbox.
struct WorldCmd { std::string host; };
struct TypeCmd { ControlRef control; std::string text; };
struct KeyCmd { ControlRef control; char32_t code = 0; };
struct ClickCmd { ControlRef control; };
struct CloseCmd { std::string form; };
struct SetCmd { std::vector<AttributeAssignment> assignments; };
// `event` (deliver now) and `queue` (deliver at the next tick).
struct EventCmd { WorldEvent event = WorldEvent::Chat; std::vector<AttributeAssignment> assignments; bool now = true; };
struct ResultCmd { std::string operation; int32_t value = 0; };
struct AdvanceCmd { int64_t ms = 0; };
struct TraceReadsCmd { bool on = false; };
struct PracticeCmd { int32_t players = 0; int64_t seed = 0; };

enum class ShowKind {
  Forms,
  Timers,
  State,
  Row,            // number: the session
  Attr,           // number: the attribute
  FormCaption,    // `caption`, `FORM.caption`
  FormSize,
  FormFocus,
  FormTabOrder,
  ControlValue,   // a text box's text or an option button's state
  ControlCaption,
  ControlStyle,
  ControlGeometry,
};

struct ShowCmd {
  ShowKind kind = ShowKind::Forms;
  std::string what;    // printed before " = "
  std::string form;    // the Form* kinds
  ControlRef control;  // the Control* kinds
  int32_t number = 0;  // Row, Attr
};

using Command = std::variant<SettingCmd, WorldCmd, ProgramCmd, TypeCmd, KeyCmd, ClickCmd, CloseCmd, SetCmd,
                             EventCmd, ResultCmd, AdvanceCmd, TraceReadsCmd, PracticeCmd,
                             ShowCmd>;

// Parses one command line; refused, saying why, when it is malformed.
Outcome<Command> ParseCommand(std::string_view line);

inline constexpr const char* kFormNames[] = {"frmMain", "frmLogIn", "frmTeleport"};
bool IsFormName(std::string_view name);

// The players all `practice` lines together may add.
inline constexpr int64_t kMaxPracticePlayers = 100000;

// The names a refusal offers, from the lists the program itself uses.
std::vector<std::string> CommandNames();
std::vector<std::string> ProgramNames();
std::vector<std::string> FormNames();
std::vector<std::string> EventNames();
// "one of a, b, c"
std::string OneOf(const std::vector<std::string>& names);

}  // namespace tarnel::scenario

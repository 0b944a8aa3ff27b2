/*
 * Turns the lines of a scenario into typed commands, or into a message that says why a line was
 * refused. LineReader hands out the lines worth running, SplitWords cuts one into words, and Parse
 * looks the first word up in kCommands and gives the words to that row's function as Args. These
 * functions run the checks of Args in turn; a failed check leaves its reason there, and the empty
 * optional that follows makes Parse refuse with it. Only the form of a command is checked: whether
 * a control exists or a form is open is not asked here.
 */
#include "tools/scenario/scenario_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace tarnel::scenario {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// An empty name fails, which is how a path with an empty part, such as `a..b` or `a.`, gets
// refused.
bool IsName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsNameChar(c)) return false;
  return true;
}

// Where the first malformed UTF-8 sequence starts, or npos.
std::size_t BadUtf8At(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int extra;
    char32_t cp;
    if (c < 0x80) { ++i; continue; }
    // The ranges leave out lead bytes that can never be valid: 80 to BF are continuation bytes, C0
    // and C1 could only start overlong forms, and F5 upwards would pass U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; }
    else return i;
    for (int k = 1; k <= extra; ++k) {
      // A sequence cut off by the end of the line is reported at its lead byte, like one with a
      // wrong continuation byte.
      if (i + k >= s.size()) return i;
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return i;
      // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as
      // 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return i;
    i += extra + 1;
  }
  return std::string_view::npos;
}

// Accepts an optional minus and decimal digits, nothing else: no plus sign, blanks or base prefix.
// Leading zeros are allowed, so `007` is 7. Both limits are inclusive.
std::optional<int64_t> ParseInteger(std::string_view s, int64_t lo, int64_t hi) {
  if (s.empty()) return std::nullopt;
  const bool negative = s.front() == '-';
  const std::string_view digits = negative ? s.substr(1) : s;
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t value = 0;
  // The digits are known to be good by now, so an error here means the number does not fit 64
  // bits. It is refused like any other number out of range.
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

std::string Quoted(std::string_view s) { return QuoteText(std::string(s)); }

// Uppercase digits give -1 as well, so `\x1B` is refused where `\x1b` is accepted.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The words after the command word, with their checks.
class Args {
 public:
  explicit Args(const std::vector<Word>& words) : words_(words) {}

  // Leaves out the command word. The list must hold at least that word or the subtraction wraps
  // round; ParseCommand turns an empty list away before any Args is made.
  std::size_t size() const { return words_.size() - 1; }
  // Index 0 is the first word after the command. The index is not checked, so a parser calls Count
  // or looks at size() before it reads a word.
  const Word& operator[](std::size_t i) const { return words_[i + 1]; }

  bool Count(std::size_t lo, std::size_t hi, const char* usage) {
    if (size() >= lo && size() <= hi) return true;
    return Fail(std::string("expected: ") + usage);
  }

  // Why the words were refused, once a check failed.
  const std::string& why() const { return why_; }

  // Returns false so that a check can store its reason and fail in one statement.
  bool Fail(std::string message) {
    why_ = std::move(message);
    return false;
  }

  // A bare word (no quotes).
  bool Bare(std::size_t i, const char* what, std::string* out) {
    const Word& w = (*this)[i];
    if (w.quoted) return Fail(std::string(what) + " must be written without quotes");
    *out = w.bare;
    return true;
  }

  bool Text(std::size_t i, const char* what, std::string* out) {
    const Word& w = (*this)[i];
    // A bare part before the quote is refused too: `a"b"` is one word with bare `a` and text `b`,
    // not a plain text.
    if (!w.quoted || !w.bare.empty())
      return Fail(std::string(what) + " must be a text in double quotes, not " + Show(w));
    *out = w.text;
    return true;
  }

  bool Integer(std::size_t i, const char* what, int64_t lo, int64_t hi, int64_t* out) {
    std::string s;
    if (!Bare(i, what, &s)) return false;
    const auto v = ParseInteger(s, lo, hi);
    if (!v)
      return Fail(std::string(what) + " must be a whole number from " + std::to_string(lo) +
                  " to " + std::to_string(hi) + ", not " + Quoted(s));
    *out = *v;
    return true;
  }

  // Splits at the first equals sign of the bare part, so one inside the quotes is never taken for
  // the separator. `223="hi"` arrives as bare `223=` with text `hi`: the number is 223, the rest
  // of the bare part is empty and the text becomes the value.
  bool Assignment(std::size_t i, AttributeAssignment* out) {
    const Word& w = (*this)[i];
    const std::size_t eq = w.bare.find('=');
    if (eq == std::string::npos)
      return Fail("expected ATTR=VALUE, not " + Show(w));
    const std::string number = w.bare.substr(0, eq);
    const auto attribute = ParseInteger(number, 0, kInt32Max);
    if (!attribute)
      return Fail("attribute number must be a whole number from 0 to " +
                  std::to_string(kInt32Max) + ", not " + Quoted(number));
    out->attribute = static_cast<int>(*attribute);
    const std::string value = w.bare.substr(eq + 1);
    // Tested before the bare forms, so `5="true"` stays a text while `5=true` becomes a bool. The
    // bare part after the equals sign must be empty, which refuses `5=1"x"`.
    if (w.quoted) {
      if (!value.empty())
        return Fail("value of attribute " + number + " mixes bare characters and a text");
      out->value = w.text;
      return true;
    }
    if (value == "true" || value == "false") {
      out->value = value == "true";
      return true;
    }
    // An empty bare value, as in `5=`, ends up here and is refused, since no digits means no
    // integer.
    const auto integer = ParseInteger(value, kInt32Min, kInt32Max);
    if (!integer)
      return Fail("value of attribute " + number +
                  " must be a 32-bit whole number, true, false or a text in double quotes, not " +
                  Quoted(value));
    out->value = static_cast<int32_t>(*integer);
    return true;
  }

  // Keeps the written order and any repeated attribute. On failure the assignments read so far
  // stay in `out`, but the callers then drop the whole command.
  bool Assignments(std::size_t from, std::vector<AttributeAssignment>* out) {
    for (std::size_t i = from; i < size(); ++i) {
      AttributeAssignment a;
      if (!Assignment(i, &a)) return false;
      out->push_back(std::move(a));
    }
    return true;
  }

  // Accepts NAME, which means a control of frmMain, or FORM.NAME. `written` keeps the user's own
  // spelling for messages.
  bool Control(std::size_t i, ControlRef* out) {
    std::string s;
    if (!Bare(i, "a control's name", &s)) return false;
    out->written = s;
    const std::size_t dot = s.find('.');
    if (dot == std::string::npos) {
      if (!IsName(s)) return Fail("not a control's name: " + Quoted(s));
      if (IsFormName(s)) return Fail(s + " is a form, not a control");
      out->form = "frmMain";
      out->name = s;
      return true;
    }
    const std::string form = s.substr(0, dot);
    // Only the first dot separates; a second one stays in the name, where IsName refuses it.
    const std::string name = s.substr(dot + 1);
    if (!IsFormName(form)) return Fail("unknown form " + Quoted(form));
    if (!IsName(name)) return Fail("not a control's name: " + Quoted(name));
    out->form = form;
    out->name = name;
    return true;
  }

 private:
  static std::string Show(const Word& w) {
    return w.quoted ? w.bare + QuoteText(w.text) : Quoted(w.bare);
  }

  const std::vector<Word>& words_;
  std::string why_;
};

const std::vector<std::string> kFormProperties = {"caption", "size", "focus", "taborder"};
const std::vector<std::string> kControlProperties = {"caption", "style", "geometry"};

bool IsIn(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
bool IsFormProperty(std::string_view p) { return IsIn(kFormProperties, p); }
bool IsControlProperty(std::string_view p) { return IsIn(kControlProperties, p); }

// Call only with a name that passed IsFormProperty: the last return stands for `taborder` and
// would swallow any other name. ControlPropertyKind relies on IsControlProperty in the same way.
ShowKind FormPropertyKind(std::string_view p) {
  if (p == "caption") return ShowKind::FormCaption;
  if (p == "size") return ShowKind::FormSize;
  if (p == "focus") return ShowKind::FormFocus;
  return ShowKind::FormTabOrder;
}
ShowKind ControlPropertyKind(std::string_view p) {
  if (p == "caption") return ShowKind::ControlCaption;
  if (p == "style") return ShowKind::ControlStyle;
  return ShowKind::ControlGeometry;
}

std::string UnknownProperty(const std::string& p) {
  return "unknown property " + Quoted(p) + " (" + OneOf(kControlProperties) + ")";
}

std::string NothingCalled(const std::string& what) {
  return "nothing to show called " + Quoted(what) +
         " (one of forms, timers, state, caption, row SESSION, attr N, CONTROL, "
         "CONTROL.PROPERTY, FORM.PROPERTY)";
}

// Keeps empty parts, so `a..b` gives `a`, an empty part and `b`. There is at least one part even
// for an empty string, which lets ParseShowPath read parts[0] freely.
std::vector<std::string> SplitDots(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// Returns nothing on success and the message on refusal. The number of parts decides the reading:
// `X` is a control's value, `X.style` a control's property, FORM.size a form's property, FORM.X a
// control's value on that form and FORM.X.style a property of that control.
Refusal ParseShowPath(const std::string& what, ShowCmd* show) {
  const std::vector<std::string> parts = SplitDots(what);
  for (const std::string& p : parts) {
    if (!IsName(p)) {
      return NothingCalled(what);
    }
  }
  auto unknown_form = [&](const std::string& f) -> Refusal { return "unknown form " + Quoted(f); };
  const bool first_is_form = IsFormName(parts[0]);
  // A name that looks like a form's and is none is a misspelt form.
  const bool first_looks_like_form = parts[0].rfind("frm", 0) == 0 && !first_is_form;
  // Starts as the whole path; the cases that end in a control property cut it back to the control
  // alone, so messages do not name the property as part of the control.
  show->control.written = what;
  switch (parts.size()) {
    case 1:
      if (first_is_form) {
        return "show " + what + " needs a property (" + OneOf(kFormProperties) + ")";
      }
      show->kind = ShowKind::ControlValue;
      show->control.name = parts[0];
      return std::nullopt;
    case 2:
      if (first_is_form) {
        // Form properties win over control names: a control called `size` cannot be reached as
        // FORM.size.
        if (IsFormProperty(parts[1])) {
          show->kind = FormPropertyKind(parts[1]);
          show->form = parts[0];
          return std::nullopt;
        }
        show->kind = ShowKind::ControlValue;
        show->control.form = parts[0];
        show->control.name = parts[1];
        return std::nullopt;
      }
      // Comes before the property check so that a misspelt form is reported as such, not as an
      // unknown property.
      if (first_looks_like_form) return unknown_form(parts[0]);
      if (!IsControlProperty(parts[1])) {
        return UnknownProperty(parts[1]);
      }
      show->kind = ControlPropertyKind(parts[1]);
      show->control.name = parts[0];
      show->control.written = parts[0];
      return std::nullopt;
    case 3:
      if (!first_is_form) {
        if (first_looks_like_form) return unknown_form(parts[0]);
        return NothingCalled(what);
      }
      if (!IsControlProperty(parts[2])) {
        return UnknownProperty(parts[2]);
      }
      show->kind = ControlPropertyKind(parts[2]);
      show->control.form = parts[0];
      show->control.name = parts[1];
      show->control.written = parts[0] + "." + parts[1];
      return std::nullopt;
    default:
      return NothingCalled(what);
  }
}

std::optional<Command> ParseShow(Args& a) {
  // A loose first count, because `row` and `attr` take a number and the rest do not. Each branch
  // then asks for its exact count, so `show forms 1` is still refused.
  if (!a.Count(1, 2, "show WHAT")) return std::nullopt;
  std::string what;
  if (!a.Bare(0, "what to show", &what)) return std::nullopt;
  ShowCmd show;
  show.what = what;
  if (what == "row" || what == "attr") {
    if (!a.Count(2, 2, what == "row" ? "show row SESSION" : "show attr N")) return std::nullopt;
    int64_t n = 0;
    if (what == "row") {
      if (!a.Integer(1, "the session", kInt32Min, kInt32Max, &n)) return std::nullopt;
      show.kind = ShowKind::Row;
    } else {
      if (!a.Integer(1, "the attribute number", 0, kInt32Max, &n)) return std::nullopt;
      show.kind = ShowKind::Attr;
    }
    // The range checks above make this narrowing exact.
    show.number = static_cast<int32_t>(n);
    // The number is written afresh from its value, so `show attr 007` is known as `attr 7`.
    show.what += " " + std::to_string(n);
    return Command(std::move(show));
  }
  if (!a.Count(1, 1, "show WHAT")) return std::nullopt;
  // The fixed words come before paths, so a control named `state` can only be shown with its form
  // in front.
  if (what == "forms") {
    show.kind = ShowKind::Forms;
  } else if (what == "timers") {
    show.kind = ShowKind::Timers;
  } else if (what == "state") {
    show.kind = ShowKind::State;
  } else if (what == "caption") {
    show.kind = ShowKind::FormCaption;
    show.form = "frmMain";
  } else if (Refusal why = ParseShowPath(what, &show)) {
    a.Fail(std::move(*why));
    return std::nullopt;
  }
  return Command(std::move(show));
}

std::optional<Command> ParseSetting(Args& a) {
  SettingCmd c;
  // The checks short-circuit: Count runs first, so the word indexes after it are in range, and the
  // first failure is the one reported. The other parsers chain their checks the same way.
  if (a.Count(2, 2, "setting NAME TEXT") && a.Bare(0, "the setting's name", &c.name) &&
      a.Text(1, "the setting's value", &c.text))
    return c;
  return std::nullopt;
}

std::optional<Command> ParseWorld(Args& a) {
  WorldCmd c;
  if (a.Count(1, 1, "world HOST") && a.Bare(0, "the host", &c.host)) return c;
  return std::nullopt;
}

std::optional<Command> ParseProgram(Args& a) {
  ProgramCmd c;
  if (!a.Count(1, 1, "program NAME") || !a.Bare(0, "the program's name", &c.name))
    return std::nullopt;
  if (FindEdition(c.name)) return c;
  a.Fail("unknown program " + Quoted(c.name) + " (" + OneOf(ProgramNames()) + ")");
  return std::nullopt;
}

std::optional<Command> ParseType(Args& a) {
  TypeCmd c;
  if (a.Count(2, 2, "type CONTROL TEXT") && a.Control(0, &c.control) &&
      a.Text(1, "the text to type", &c.text))
    return c;
  return std::nullopt;
}

std::optional<Command> ParseKey(Args& a) {
  KeyCmd c;
  int64_t code = 0;
  if (!a.Count(2, 2, "key CONTROL CODE") || !a.Control(0, &c.control) ||
      !a.Integer(1, "the character code", 1, 0x10FFFF, &code))
    return std::nullopt;
  // Surrogates lie inside the range accepted above and need their own check: 55295 passes, 55296
  // to 57343 do not, and 57344 passes again.
  if (code >= 0xD800 && code <= 0xDFFF) {
    a.Fail("character code " + std::to_string(code) + " is a surrogate, not a character");
    return std::nullopt;
  }
  c.code = static_cast<char32_t>(code);
  return c;
}

std::optional<Command> ParseClick(Args& a) {
  ClickCmd c;
  if (a.Count(1, 1, "click CONTROL") && a.Control(0, &c.control)) return c;
  return std::nullopt;
}

std::optional<Command> ParseClose(Args& a) {
  CloseCmd c;
  if (!a.Count(1, 1, "close FORM") || !a.Bare(0, "the form's name", &c.form)) return std::nullopt;
  // Any known form name is accepted, open or not.
  if (!IsFormName(c.form)) {
    a.Fail("unknown form " + Quoted(c.form) + " (" + OneOf(FormNames()) + ")");
    return std::nullopt;
  }
  return c;
}

std::optional<Command> ParseSet(Args& a) {
  SetCmd c;
  // At least one assignment is required here, unlike `event` and `queue`, which may carry none.
  if (a.size() == 0) {
    a.Fail("expected: set ATTR=VALUE ...");
    return std::nullopt;
  }
  if (a.Assignments(0, &c.assignments)) return c;
  return std::nullopt;
}

// Shared by both commands, which differ only in `now` and in the word used in the usage message.
std::optional<Command> ParseEventNamed(Args& a, bool now) {
  EventCmd c;
  c.now = now;
  std::string name;
  if (a.size() == 0) {
    a.Fail(std::string("expected: ") + (now ? "event" : "queue") + " NAME ATTR=VALUE ...");
    return std::nullopt;
  }
  if (!a.Bare(0, "the event's name", &name)) return std::nullopt;
  const std::optional<WorldEvent> event = WorldEventFromName(name);
  if (!event) {
    a.Fail("unknown event " + Quoted(name) + " (" + OneOf(EventNames()) + ")");
    return std::nullopt;
  }
  c.event = *event;
  if (a.Assignments(1, &c.assignments)) return c;
  return std::nullopt;
}
std::optional<Command> ParseEvent(Args& a) { return ParseEventNamed(a, true); }
std::optional<Command> ParseQueue(Args& a) { return ParseEventNamed(a, false); }

std::optional<Command> ParseResult(Args& a) {
  ResultCmd c;
  int64_t v = 0;
  if (!a.Count(2, 2, "result OPERATION VALUE") || !a.Bare(0, "the operation", &c.operation) ||
      !a.Integer(1, "the result", kInt32Min, kInt32Max, &v))
    return std::nullopt;
  // The list comes from the sandbox itself, so the reader accepts just the operations it names.
  const auto& operations = SandboxWorld::ResultOperations();
  if (std::find(operations.begin(), operations.end(), c.operation) == operations.end()) {
    a.Fail("no result can be given to " + Quoted(c.operation) + " (" +
           OneOf(std::vector<std::string>(operations.begin(), operations.end())) + ")");
    return std::nullopt;
  }
  c.value = static_cast<int32_t>(v);
  return c;
}

std::optional<Command> ParseAdvance(Args& a) {
  AdvanceCmd c;
  // Zero is a valid advance; negative times are refused by the lower limit.
  if (a.Count(1, 1, "advance MS") && a.Integer(0, "the milliseconds", 0, kInt32Max, &c.ms))
    return c;
  return std::nullopt;
}

std::optional<Command> ParseTrace(Args& a) {
  std::string what, state;
  if (!a.Count(2, 2, "trace reads on|off") || !a.Bare(0, "what to trace", &what) ||
      !a.Bare(1, "on or off", &state))
    return std::nullopt;
  if (what != "reads") {
    a.Fail("only reads can be traced, not " + Quoted(what));
    return std::nullopt;
  }
  if (state != "on" && state != "off") {
    a.Fail("expected on or off, not " + Quoted(state));
    return std::nullopt;
  }
  return TraceReadsCmd{state == "on"};
}

std::optional<Command> ParsePractice(Args& a) {
  PracticeCmd c;
  int64_t n = 0;
  if (!a.Count(2, 2, "practice N SEED") ||
      !a.Integer(0, "the number of players", 0, kMaxPracticePlayers, &n) ||
      !a.Integer(1, "the seed", std::numeric_limits<int64_t>::min(),
                 std::numeric_limits<int64_t>::max(), &c.seed))
    return std::nullopt;
  c.players = static_cast<int32_t>(n);
  return c;
}

// The commands a line may begin with. A new command is one row here, one
// alternative of Command and one Do in the runner.
struct Syntax {
  const char* name;
  std::optional<Command> (*parse)(Args&);
};
// Names are matched whole, so the order of the rows does not affect which one is found. It does
// set the order in which CommandNames, and so the unknown command message, lists them.
constexpr Syntax kCommands[] = {
    {"setting", ParseSetting}, {"world", ParseWorld},       {"program", ParseProgram},
    {"type", ParseType},
    {"key", ParseKey},         {"click", ParseClick},       {"close", ParseClose},
    {"set", ParseSet},         {"event", ParseEvent},       {"queue", ParseQueue},
    {"result", ParseResult},   {"advance", ParseAdvance},   {"trace", ParseTrace},
    {"practice", ParsePractice}, {"show", ParseShow},
};

// Needs at least one word, because it reads the front without a check.
Outcome<Command> Parse(const std::vector<Word>& words) {
  const Word& head = words.front();
  if (head.quoted) return Refuse{"a line must begin with a command, not a text"};
  for (const Syntax& syntax : kCommands)
    if (head.bare == syntax.name) {
      Args a(words);
      std::optional<Command> command = syntax.parse(a);
      if (!command) return Refuse{a.why()};
      return std::move(*command);
    }
  return Refuse{"unknown command " + Quoted(head.bare) + " (" + OneOf(CommandNames()) + ")"};
}

}  // namespace

std::vector<std::string> CommandNames() {
  std::vector<std::string> names;
  for (const Syntax& syntax : kCommands) names.emplace_back(syntax.name);
  return names;
}

std::vector<std::string> ProgramNames() {
  std::vector<std::string> names;
  for (const Edition& edition : Editions()) names.emplace_back(edition.program);
  return names;
}
std::vector<std::string> FormNames() { return {std::begin(kFormNames), std::end(kFormNames)}; }

std::vector<std::string> EventNames() {
  std::vector<std::string> names;
  // Counts through the enumerators by number, which needs WorldEvent to run from 0 without gaps up
  // to kWorldEventCount.
  for (int i = 0; i < kWorldEventCount; ++i)
    names.emplace_back(WorldEventName(static_cast<WorldEvent>(i)));
  return names;
}

// Two names `a` and `b` give `one of a, b`; an empty list gives just `one of`.
std::string OneOf(const std::vector<std::string>& names) {
  std::string out = "one of";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : " ") + names[i];
  return out;
}

bool IsFormName(std::string_view name) {
  for (const char* f : kFormNames)
    if (name == f) return true;
  return false;
}

// A hash starts a comment only as the first character that is not blank; later in a line it is
// ordinary text. An empty line, or one of blanks and carriage returns, is no command either.
bool IsCommandLine(std::string_view text) {
  for (char c : text) {
    if (IsBlank(c) || c == '\r') continue;
    return c != '#';
  }
  return false;
}

bool LineReader::Next(Line& line) {
  std::string text;
  while (std::getline(in_, text)) {
    // Counts skipped lines too, so the number given out is the line's place in the input.
    ++number_;
    // A byte order mark is dropped from the first line only; left in place it would become part of
    // the command word.
    if (number_ == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!IsCommandLine(text)) continue;
    line.number = number_;
    line.text = std::move(text);
    return true;
  }
  return false;
}

// A word is a run of bare characters, a quoted text, or the first directly followed by the second.
// `event Chat 223="hi"` gives three words, the last with bare `223=` and text `hi`. Columns in
// messages count bytes from 1, not characters.
Outcome<std::vector<Word>> SplitWords(std::string_view line) {
  if (const std::size_t bad = BadUtf8At(line); bad != std::string_view::npos) {
    return Refuse{"not UTF-8 text at column " + std::to_string(bad + 1)};
  }
  std::vector<Word> words;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    Word w;
    while (i < n && !IsBlank(line[i]) && line[i] != '"') w.bare += line[i++];
    if (i < n && line[i] == '"') {
      const std::size_t open = i++;
      w.quoted = true;
      bool closed = false;
      while (i < n) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // Copying byte by byte is sound for multi-byte characters: the line is valid UTF-8 by now,
        // and none of their bytes can equal a quote or a backslash.
        if (c != '\\') {
          w.text += c;
          continue;
        }
        // A backslash that ends the line leaves `closed` false, so it is reported as a text that
        // is not closed.
        if (i >= n) break;
        switch (line[i++]) {
          case '\\': w.text += '\\'; break;
          case '"': w.text += '"'; break;
          case 'r': w.text += '\r'; break;
          case 'n': w.text += '\n'; break;
          case 't': w.text += '\t'; break;
          case 'x': {
            // Two lowercase hex digits naming a control character.
            const int hi = i < n ? HexDigit(line[i]) : -1;
            const int lo = i + 1 < n ? HexDigit(line[i + 1]) : -1;
            // For `\x1b` the digits are 1 and 11, so the code is 27 and is accepted. `\x41` gives
            // 65, a printable character, and is refused: it has to be written as itself.
            const int code = hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
            if (code < 0 || (code >= 0x20 && code != 0x7F)) {
              // At this point i is just past the `x`, so i - 1 is the column of the backslash
              // counted from 1.
              return Refuse{"\\x at column " + std::to_string(i - 1) +
                       " must be followed by two lowercase hex digits of a control character "
                       "(00 to 1f, 7f)"};
            }
            w.text += static_cast<char>(code);
            i += 2;
            break;
          }
          default:
            return Refuse{"unknown escape \\" + std::string(1, line[i - 1]) +
                     " at column " + std::to_string(i - 1) +
                     " (one of \\\\ \\\" \\r \\n \\t \\xHH)"};
        }
      }
      if (!closed) {
        return Refuse{"text opened at column " + std::to_string(open + 1) + " is not closed"};
      }
      // Without this check `"a"b` would quietly become two words. Here i is just past the closing
      // quote, which makes it that quote's column counted from 1.
      if (i < n && !IsBlank(line[i])) {
        return Refuse{"a blank must follow the text closed at column " + std::to_string(i)};
      }
    }
    // An empty text still makes a word, because `quoted` is set, so `""` can be given as a value.
    words.push_back(std::move(w));
  }
  return words;
}

// Expects a line that LineReader let through. Comments are not known here: a line starting with a
// hash would be refused as an unknown command.
Outcome<Command> ParseCommand(std::string_view line) {
  const Outcome<std::vector<Word>> words = SplitWords(line);
  if (!words) return Refuse{words.why()};
  if (words->empty()) return Refuse{"empty line"};
  return Parse(*words);
}

}  // namespace tarnel::scenario

/*
 * Turns the newline-ended JSON exchanged with a world server into typed messages and back.
 * Incoming bytes go into a LineReader, which hands out one line at a time. ServerLineDecoder
 * parses a line's top-level members into slots it keeps between calls, then fills a ServerMessage
 * according to "type", with events dispatched through a table of readers. Outgoing messages are
 * built as ordered JSON, and a long board is spread over several numbered requests. The text
 * helpers measure and split text by its escaped size and expect input that has been through
 * CleanUtf8. The last functions read and write host and port.
 */
#include "host/world/universe_protocol.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>

namespace tarnel::universe {

// --- Lines --------------------------------------------------------------------

void LineReader::Feed(std::string_view bytes) {
  // Consumed bytes are dropped once they make up at least half the buffer, so small reads don't
  // each move the rest. With 100 bytes held and start_ at 60, the 40 unread ones move to the
  // front. scanned_ counts from start_, so it stays right.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

// Gives the next whole line without its ending, None when more bytes are needed, or TooLong for a
// line over the limit. The view points into buffer_, so use it before the next call on this
// reader.
LineReader::Next LineReader::Pop(std::string_view* line) {
  for (;;) {
    const char* begin = buffer_.data() + start_;
    const std::size_t held = buffer_.size() - start_;
    const void* found = held > scanned_ ? std::memchr(begin + scanned_, '\n', held - scanned_) : nullptr;
    if (found == nullptr) {
      // Remembers that these bytes hold no '\n', so a line arriving in many small reads is
      // searched once rather than from its start each time.
      scanned_ = held;
      // One byte over may still be the '\r' of the line's ending.
      if (held > max_line_ + 1 && !skipping_) {
        // Too long already: drop what is held and the rest up to its '\n'.
        buffer_.clear();
        start_ = scanned_ = 0;
        // The rest of this line is now swallowed silently, so it is reported as TooLong once,
        // however many reads it spans.
        skipping_ = true;
        return Next::TooLong;
      }
      // Still inside the long line: its bytes are thrown away at once, so the buffer doesn't grow
      // while waiting for the '\n'.
      if (skipping_) buffer_.clear(), start_ = scanned_ = 0;
      return Next::None;
    }
    const std::size_t length = static_cast<const char*>(found) - begin;
    // The line counts as consumed from here on, whether it is returned, skipped or refused below.
    start_ += length + 1;
    scanned_ = 0;
    if (skipping_) {
      // This '\n' ends a line already reported as TooLong, so the loop goes on to the line after
      // it.
      skipping_ = false;
      continue;
    }
    std::size_t text = length;
    if (text > 0 && begin[text - 1] == '\r') --text;
    // The whole line was already held, so its end is known and there is nothing left to skip.
    if (text > max_line_) return Next::TooLong;
    *line = std::string_view(begin, text);
    return Next::Line;
  }
}

// Also ends any skipping in progress. Otherwise the first line of a new stream would be swallowed
// as the tail of an old one.
void LineReader::Clear() {
  buffer_.clear();
  start_ = scanned_ = 0;
  skipping_ = false;
}

// --- Events by code --------------------------------------------------------------

std::string_view EventName(int code) {
  // An unknown code gives an empty name.
  for (const EventKind& e : kEventKinds)
    if (e.code == code) return e.name;
  return {};
}

// --- Reading the server's lines --------------------------------------------------

struct ServerLineDecoder::Member {
  enum class Kind { Null, Bool, Int, Unsigned, Float, Text, Compound };
  std::string key;
  // Tells which of the fields below is current. Slots are reused from line to line, so the others
  // may hold leftovers from an earlier one.
  Kind kind = Kind::Null;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string text;
};

namespace {

using Json = nlohmann::json;
using Member = ServerLineDecoder::Member;

// Keeps the top-level members of one object; anything nested is only
// marked as such, so a deep or wide line costs no more than its bytes.
class TopLevel final : public nlohmann::json_sax<Json> {
 public:
  // Both references belong to the decoder, which lets the slots and their text buffers outlive a
  // single parse.
  TopLevel(std::vector<Member>& members, std::size_t& used) : members_(members), used_(used) {}

  bool null() override { return Scalar(Member::Kind::Null); }
  bool boolean(bool v) override {
    if (Member* m = Value(Member::Kind::Bool)) m->b = v;
    // Returning false stops the parser. A scalar outside any object, such as a line holding just
    // 42, is refused this way.
    return depth_ > 0;
  }
  bool number_integer(number_integer_t v) override {
    if (Member* m = Value(Member::Kind::Int)) m->i = v;
    return depth_ > 0;
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (Member* m = Value(Member::Kind::Unsigned)) m->u = v;
    return depth_ > 0;
  }
  bool number_float(number_float_t v, const string_t&) override {
    if (Member* m = Value(Member::Kind::Float)) m->d = v;
    return depth_ > 0;
  }
  bool string(string_t& v) override {
    if (Member* m = Value(Member::Kind::Text)) m->text.assign(v);
    return depth_ > 0;
  }
  // JSON text has no binary values, but the parser's interface requires the callback.
  bool binary(binary_t&) override { return Scalar(Member::Kind::Compound); }
  bool start_object(std::size_t) override {
    // Marks the member as Compound when the object is a direct member's value. Deeper down Value
    // does nothing, and only the depth changes.
    if (depth_ > 0) Value(Member::Kind::Compound);
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      // Slots are added only when this line has more members than the decoder has held before.
      // Otherwise an old slot is overwritten.
      if (used_ == members_.size()) members_.emplace_back();
      Member& m = members_[used_++];
      m.key.assign(k);
      m.kind = Member::Kind::Null;
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    // The outermost value must be an object, so an array there ends the parse and is noted for the
    // error text.
    if (depth_ == 0) return not_object_ = true, false;
    Value(Member::Kind::Compound);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  // Returning false makes the parse report failure through its result instead of an exception.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool NotObject() const { return not_object_; }

 private:
  bool Scalar(Member::Kind kind) {
    Value(kind);
    return depth_ > 0;
  }
  // The member a value at this depth belongs to, if it is a top-level one.
  Member* Value(Member::Kind kind) {
    if (depth_ == 0) {
      not_object_ = true;
      return nullptr;
    }
    // Values inside nested objects and arrays are dropped here. For {"a":[1,2]} the member a stays
    // Compound, and 1 and 2 leave no trace.
    if (depth_ != 1 || used_ == 0) return nullptr;
    Member& m = members_[used_ - 1];
    m.kind = kind;
    return &m;
  }

  std::vector<Member>& members_;
  std::size_t& used_;
  int depth_ = 0;
  bool not_object_ = false;
};

std::string Quoted(std::string_view text) {
  // Names in error texts are cut short: they come from the peer.
  std::string out = "\"";
  out.append(text.substr(0, 40));
  if (text.size() > 40) out += "...";
  out += '"';
  return out;
}

}  // namespace

// Defined here, where Member is a complete type, because destroying the vector of members needs
// that.
ServerLineDecoder::ServerLineDecoder() = default;
ServerLineDecoder::~ServerLineDecoder() = default;

// Returns false so that a caller can record the reason and leave in one statement. Success doesn't
// clear the text, so it means something only after a failed call.
bool ServerLineDecoder::Fail(std::string error) {
  error_ = std::move(error);
  return false;
}

// Looks no further than used_, since the slots beyond it belong to earlier lines. The pointer
// holds until the next Decode.
const Member* ServerLineDecoder::Find(std::string_view key) const {
  // A repeated member counts by its last value.
  for (std::size_t i = used_; i-- > 0;)
    if (members_[i].key == key) return &members_[i];
  return nullptr;
}

bool ServerLineDecoder::Text(std::string_view key, std::string& out) {
  const Member* m = Find(key);
  if (m == nullptr) return Fail("no member " + Quoted(key));
  if (m->kind != Member::Kind::Text) return Fail("member " + Quoted(key) + " is not a text");
  out.assign(m->text);
  return true;
}

// Takes a whole number in any of the parser's three number forms, so 3, 3.0 and 3e0 all read as 3
// while 3.5 is refused. hi must not be negative, because it is compared as unsigned below. out may
// have been written even when the call fails.
bool ServerLineDecoder::Int(std::string_view key, int64_t lo, int64_t hi, int64_t& out) {
  const Member* m = Find(key);
  if (m == nullptr) return Fail("no member " + Quoted(key));
  bool in_range = false;
  switch (m->kind) {
    case Member::Kind::Int:
      in_range = m->i >= lo && m->i <= hi;
      out = m->i;
      break;
    case Member::Kind::Unsigned:
      // The upper bound is tested first, so a value above the int64_t range is rejected before the
      // cast could turn it negative.
      in_range = m->u <= static_cast<uint64_t>(hi) && static_cast<int64_t>(m->u) >= lo;
      out = static_cast<int64_t>(m->u);
      break;
    case Member::Kind::Float:
      if (!std::isfinite(m->d) || std::trunc(m->d) != m->d)
        return Fail("member " + Quoted(key) + " is not a whole number");
      // Both bounds are well inside what a double holds exactly here.
      in_range = m->d >= static_cast<double>(lo) && m->d <= static_cast<double>(hi);
      // Converted only when in range, because casting a double that the integer can't hold is
      // undefined.
      if (in_range) out = static_cast<int64_t>(m->d);
      break;
    default:
      return Fail("member " + Quoted(key) + " is not a number");
  }
  if (!in_range) return Fail("member " + Quoted(key) + " is out of range");
  return true;
}

bool ServerLineDecoder::Bool(std::string_view key, bool& out) {
  const Member* m = Find(key);
  if (m == nullptr) return Fail("no member " + Quoted(key));
  if (m->kind != Member::Kind::Bool) return Fail("member " + Quoted(key) + " is not true or false");
  out = m->b;
  return true;
}

// Reads one line without its ending into out, which may be reused from line to line. On false, out
// may be partly overwritten and error_ holds the reason. Members that no reader asks for are
// ignored.
bool ServerLineDecoder::Decode(std::string_view line, ServerMessage& out) {
  // Empties the list but keeps the slots, so their text buffers serve again.
  used_ = 0;
  TopLevel sax(members_, used_);
  const bool parsed = Json::sax_parse(line.begin(), line.end(), &sax, Json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed) return Fail(sax.NotObject() ? "not a JSON object" : "not JSON");

  const Member* type = Find("type");
  if (type == nullptr) return Fail("no member \"type\"");
  if (type->kind != Member::Kind::Text) return Fail("member \"type\" is not a text");
  const std::string& type_name = type->text;

  constexpr int64_t kIntMin = INT32_MIN, kIntMax = INT32_MAX;
  if (type_name == "event") {
    out.type = MessageType::Event;
    return ReadEvent(out);
  }
  if (type_name == "reply") {
    out.type = MessageType::Reply;
    int64_t id = 0, rc = 0;
    if (!Int("id", 1, INT64_MAX / 2, id) || !Int("rc", kIntMin, kIntMax, rc)) return false;
    out.reply.id = id;
    out.reply.rc = static_cast<int32_t>(rc);
    out.reply.session.reset();
    // The session may be absent, and the reset above keeps an earlier reply's session from showing
    // through. A member that is present but null is an error, not an absence.
    if (Find("session") != nullptr) {
      int64_t session = 0;
      if (!Int("session", kIntMin, kIntMax, session)) return false;
      out.reply.session = static_cast<int32_t>(session);
    }
    return true;
  }
  if (type_name == "ping") {
    out.type = MessageType::Ping;
    return true;
  }
  if (type_name == "hello") {
    out.type = MessageType::Hello;
    if (!Text("protocol", out.hello.protocol)) return false;
    // The protocol and version are read but not compared with this side's own here.
    if (!Int("version", kIntMin, kIntMax, out.hello.version)) return false;
    out.hello.server.clear();
    if (Find("server") != nullptr && !Text("server", out.hello.server)) return false;
    // Each optional member is set to its default before it is looked for, since out may still hold
    // an earlier hello.
    out.hello.vouchesForNames = false;
    if (Find("vouchesForNames") != nullptr && !Bool("vouchesForNames", out.hello.vouchesForNames))
      return false;
    out.hello.board = false;
    if (Find("board") != nullptr && !Bool("board", out.hello.board)) return false;
    out.hello.teams = false;
    if (Find("teams") != nullptr && !Bool("teams", out.hello.teams)) return false;
    return true;
  }
  return Fail("unknown type " + Quoted(type_name));
}

// Chooses the reader by the field's C++ type. Whatever is not int32_t, bool or a string is treated
// as an optional: it is filled with an empty value, then read through a second call on what it
// holds.
template <class Value>
bool ServerLineDecoder::ReadField(std::string_view key, Value& out) {
  if constexpr (std::is_same_v<Value, int32_t>) {
    int64_t v = 0;
    if (!Int(key, INT32_MIN, INT32_MAX, v)) return false;
    out = static_cast<int32_t>(v);
    return true;
  } else if constexpr (std::is_same_v<Value, bool>) {
    return Bool(key, out);
  } else if constexpr (std::is_same_v<Value, std::string>) {
    return Text(key, out);  // keeps the buffer of the text held before
  } else {
    // A field the rules leave unread is still required on the wire.
    if (!out) out.emplace();
    return ReadField(key, *out);
  }
}

template <class E>
bool ServerLineDecoder::ReadEventAs(Event& out) {
  // The same kind as the last event keeps its buffers.
  if (!std::holds_alternative<E>(out.value)) out.value.template emplace<E>();
  E& event = std::get<E>(out.value);
  bool read = true;
  ForEachField<E>([&](const auto& field) {
    // After the first failure the remaining fields are not read, so error_ keeps the first reason.
    read = read && ReadField(field.wire, event.*field.member);
  });
  if (!read) return false;
  out.code = E::kKind.code;
  out.teleports.reset();
  // Only numbered kinds carry the count. On the others a "teleports" member is ignored, and
  // out.teleports stays empty.
  if (E::kKind.numbered && Find("teleports") != nullptr) {
    int64_t count = 0;
    if (!Int("teleports", 0, INT32_MAX, count)) return false;
    out.teleports = static_cast<int32_t>(count);
  }
  return true;
}

bool ServerLineDecoder::ReadEvent(ServerMessage& out) {
  const Member* name = Find("event");
  if (name == nullptr) return Fail("no member \"event\"");
  if (name->kind != Member::Kind::Text) return Fail("member \"event\" is not a text");
  const std::optional<WorldEvent> kind = WorldEventFromName(name->text);
  if (!kind) return Fail("unknown event " + Quoted(name->text));
  using Reader = bool (ServerLineDecoder::*)(Event&);
  // One reader per event kind, built at compile time. The table is indexed by the WorldEvent
  // value, so EventAt must list the kinds in the enum's order.
  static constexpr auto kReaders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Reader, kWorldEventCount>{&ServerLineDecoder::ReadEventAs<EventAt<I>>...};
  }(std::make_index_sequence<kWorldEventCount>{});
  return (this->*kReaders[static_cast<std::size_t>(*kind)])(out.event);
}

// --- Writing the bot's lines -------------------------------------------------------

namespace {

using Ordered = nlohmann::ordered_json;

// Writes compact JSON, in which a line break inside a text is escaped, so the '\n' added here is
// the only one in the line.
std::string Line(const Ordered& message) {
  // Texts the seam passes are meant as UTF-8; a broken byte goes out as U+FFFD
  // rather than stopping the line.
  std::string line = message.dump(-1, ' ', false, Ordered::error_handler_t::replace);
  line += '\n';
  return line;
}

}  // namespace

std::string HelloLine(int build, const std::string& application) {
  Ordered m;
  m["type"] = "hello";
  m["protocol"] = kProtocol;
  m["version"] = kVersion;
  m["build"] = build;
  m["application"] = application;
  return Line(m);
}

std::string PingLine() { return "{\"type\":\"ping\"}\n"; }

// The members follow the three fixed ones in the order given. One named type, id or op would
// replace the value set here.
std::string RequestLine(const Request& request) {
  Ordered m;
  m["type"] = "request";
  m["id"] = request.id;
  m["op"] = request.op;
  for (const auto& [name, value] : request.members) {
    if (const auto* i = std::get_if<int32_t>(&value)) {
      m[name] = *i;
    } else if (const auto* b = std::get_if<bool>(&value)) {
      m[name] = *b;
    } else {
      m[name] = std::get<std::string>(value);
    }
  }
  return Line(m);
}

namespace {

Ordered EntryJson(const BoardEntry& e) {
  Ordered m;
  m["session"] = e.session;
  m["name"] = e.name;
  m["kills"] = e.kills;
  m["deaths"] = e.deaths;
  m["kvd"] = e.kvd;
  m["inPlay"] = e.inPlay;
  return m;
}

Ordered Entries(const std::vector<BoardEntry>& entries) {
  Ordered list = Ordered::array();
  for (const BoardEntry& e : entries) list.push_back(EntryJson(e));
  return list;
}

// A negative number means there is no value: -1 goes out as null, while 0 stays 0.
Ordered OrNull(int32_t n) { return n < 0 ? Ordered(nullptr) : Ordered(n); }

// The bytes a board line holds besides its rows, with the longest id.
constexpr std::size_t kRowsFrame = 64;

}  // namespace

// Returns no line for an empty board, otherwise one or more requests numbered first_id, first_id +
// 1 and so on. The caller must count every line's id as used. Everything but the rows travels in
// the first line.
std::vector<std::string> BoardLines(const WorldBoard& board, int64_t first_id) {
  std::vector<std::string> lines;
  if (board.Empty()) return lines;
  Ordered head;
  head["type"] = "request";
  head["id"] = first_id;
  head["op"] = "board";
  if (board.reset) head["reset"] = true;
  if (board.status) {
    const BoardStatus& s = *board.status;
    head["status"] = {{"phase", s.phase},           {"startsInMs", OrNull(s.startsInMs)},
                      {"fragLimit", OrNull(s.fragLimit)}, {"timeLimit", OrNull(s.timeLimit)},
                      {"fragsLeft", OrNull(s.fragsLeft)}, {"minutesLeft", OrNull(s.minutesLeft)},
                      {"join", s.join}};
  }
  // An absent list is left out, but one that is present and empty goes out as [], so the two can
  // be told apart.
  if (board.top) head["top"] = Entries(*board.top);
  if (board.standings) head["standings"] = Entries(*board.standings);
  if (!board.frags.empty()) {
    Ordered frags = Ordered::array();
    for (const auto& [shooter, victim] : board.frags) frags.push_back({shooter, victim});
    head["frags"] = std::move(frags);
  }
  if (!board.removed.empty()) head["removed"] = board.removed;
  // The rows go in after the head, as many to a line as fit.
  std::string line = Line(head);
  // Takes off the line end and the closing brace so that rows can be appended as text. The close
  // step below puts them back.
  line.pop_back();  // "}\n"
  line.pop_back();
  int64_t id = first_id;
  bool any_row = false;
  const auto close = [&] {
    if (any_row) line += ']';
    line += "}\n";
    lines.push_back(std::move(line));
  };
  for (const BoardEntry& e : board.rows) {
    const std::string row = EntryJson(e).dump(-1, ' ', false, Ordered::error_handler_t::replace);
    // Sizes are measured on the encoded row, since escapes can make it longer than its text. The
    // margin covers what is still to be added: at most 9 bytes to open "rows" and 3 to end the
    // line.
    if (line.size() + row.size() + kRowsFrame > kMaxLineBytes) {
      close();
      Ordered next;
      next["type"] = "request";
      next["id"] = ++id;
      next["op"] = "board";
      line = Line(next);
      line.pop_back();
      line.pop_back();
      any_row = false;
    }
    line += any_row ? "," : ",\"rows\":[";
    line += row;
    any_row = true;
  }
  close();
  return lines;
}

// The whole report goes on a single line, with members tied to their teams by the team value in
// each entry.
std::string TeamsLine(int64_t id, const TeamReport& report) {
  Ordered m;
  m["type"] = "request";
  m["id"] = id;
  m["op"] = "teams";
  Ordered teams = Ordered::array();
  for (const TeamReport::Team& t : report.teams)
    teams.push_back({{"name", t.name}, {"colour", t.colour}, {"kills", t.kills}, {"deaths", t.deaths}});
  m["teams"] = std::move(teams);
  Ordered members = Ordered::array();
  for (const auto& [session, team] : report.members)
    members.push_back({{"session", session}, {"team", team}});
  m["members"] = std::move(members);
  return Line(m);
}

// --- Texts that may not fit in one line ------------------------------------------

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t SequenceAt(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // i must be inside text. The lead byte fixes the length and, for some leads, narrows the second
  // byte to shut out overlong forms, surrogates and values above U+10FFFF. C3 A9 gives 2, and a
  // lone A9 gives 0.
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead == 0xE0) length = 3, lo = 0xA0;
  else if (lead == 0xED) length = 3, hi = 0x9F;  // no surrogates
  else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
  else if (lead == 0xF0) length = 4, lo = 0x90;
  else if (lead == 0xF4) length = 4, hi = 0x8F;
  else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
  else return 0;
  // A sequence cut off by the end of the text counts as broken.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

// What one byte of a clean text costs inside a JSON string, as the writer escapes it.
std::size_t ByteCost(unsigned char c) {
  if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 2;
  if (c < 0x20) return 6;  // \u00XX
  // Bytes from 0x80 up are written as they are, so a multi-byte character costs its own length.
  return 1;
}

}  // namespace

// Replaces each byte that starts no well-formed sequence with U+FFFD and resumes at the next byte.
// A three-byte character missing its last byte thus becomes two replacements, and the result can
// be up to three times as long as the input.
std::string CleanUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = SequenceAt(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

// Counts the bytes between the JSON quotes, not the quotes themselves: a"b followed by a line
// break gives 1 + 2 + 1 + 2 = 6. Text that isn't clean would be counted too low, because a broken
// byte goes out as three.
std::size_t EncodedSize(std::string_view clean) {
  std::size_t size = 0;
  for (unsigned char c : clean) size += ByteCost(c);
  return size;
}

// Splits text into pieces whose escaped size stays within the budget, preferring to cut after a
// comma, then at a space, then between two characters. A budget under 6 is raised to 6, the cost
// of the dearest single character, so every round moves forward.
std::vector<std::string> TextPieces(std::string_view clean, std::size_t budget) {
  // A piece always holds at least one code point.
  budget = std::max<std::size_t>(budget, 6);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    constexpr std::size_t kNone = std::string_view::npos;
    std::size_t cost = 0, i = start, comma = kNone, space = kNone;
    while (i < clean.size()) {
      const std::size_t length = std::max<std::size_t>(SequenceAt(clean, i), 1);
      const std::size_t c = length == 1 ? ByteCost(static_cast<unsigned char>(clean[i])) : length;
      if (cost + c > budget) break;
      // A space at the very start of a piece is no place to cut, as it would leave an empty piece.
      if (clean[i] == ' ' && i > start) {
        space = i;
        if (clean[i - 1] == ',') comma = i;
      }
      cost += c;
      i += length;
    }
    // The rest fits and becomes the last piece. An empty text gives one empty piece.
    if (i >= clean.size()) {
      pieces.emplace_back(clean.substr(start));
      return pieces;
    }
    // The last comma wins even when a later space would fill the piece better. With a budget of
    // 10, "ab, cd efgh" becomes "ab," and "cd efgh".
    const std::size_t cut = comma != kNone ? comma : space != kNone ? space : i;
    pieces.emplace_back(clean.substr(start, cut - start));
    start = cut == i ? i : cut + 1;  // the space at a cut goes
    if (start >= clean.size()) return pieces;
  }
}

// A code without a case here is still shown by its number.
std::string ResultMeaning(int rc) {
  switch (rc) {
    case 0: return "done";
    case kNotConnected: return "not connected to the server";
    case kNoAnswer: return "no answer within the bounded wait";
    case kUnreachable: return "the host could not be reached";
    case kMismatch: return "the server does not speak this protocol";
    case kTooLong: return "a request too long for one line (a name or world of many thousand characters)";
    case 10: return "the server could not read the request";
    case 11: return "the server does not know the operation";
    case 12: return "out of order: the server wants a log-in or a world first";
    case 20: return "wrong citizen number or password";
    case 21: return "the server has no password set (its owner must set one)";
    case 22: return "too soon after a failed try; wait a little and log in again";
    case 23: return "the name is in use; choose another Bot Name";
    case 30: return "no such world";
    case 40: return "no such session";
    default: return "the server refused it with code " + std::to_string(rc);
  }
}

// --- Addresses -------------------------------------------------------------------

namespace {

// Checks the characters, not whether the host exists or the address is well formed. The percent
// sign, which introduces an IPv6 zone, is accepted only along with a colon, so fe80::1%eth0 passes
// and a%b does not.
bool GoodHost(std::string_view host) {
  if (host.empty()) return false;
  const bool v6 = host.find(':') != std::string_view::npos;
  for (unsigned char c : host) {
    const bool name = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    if (!name && !(v6 && (c == ':' || c == '%'))) return false;
  }
  return true;
}

std::optional<uint16_t> Port(std::string_view text) {
  // Five digits reach 99999 at most, so the sum below can't overflow before the range check. Signs
  // and blanks are refused, while leading zeros are accepted.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

// Accepts host, host:port, a bare IPv6 literal, and [IPv6] with or without a port. A port that is
// written but empty or invalid fails instead of falling back to the default. A default_port of 0
// refuses every address, even one with its own port.
std::optional<Address> ParseAddress(std::string_view text, uint16_t default_port) {
  Address a;
  a.port = default_port;
  std::string_view host = text;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      // After the bracket there may be nothing or a colon and port, so [::1]x is refused.
      if (rest.front() != ':') return std::nullopt;
      const auto port = Port(rest.substr(1));
      if (!port) return std::nullopt;
      a.port = *port;
    }
    if (host.find(':') == std::string_view::npos) return std::nullopt;  // brackets are for IPv6
  } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos &&
                                                       text.find(':', colon + 1) == std::string_view::npos) {
    // Exactly one colon means host and port. With two or more, as in ::1, the text is left whole,
    // because the last group can't be told from a port.
    host = text.substr(0, colon);
    const auto port = Port(text.substr(colon + 1));
    if (!port) return std::nullopt;
    a.port = *port;
  }
  // Anything else with colons is a bare IPv6 literal on the default port.
  if (!GoodHost(host) || default_port == 0) return std::nullopt;
  a.host = std::string(host);
  return a;
}

// Puts brackets round a host with a colon, so that ParseAddress can find the port again: ::1 with
// port 80 becomes [::1]:80.
std::string AddressText(const Address& address) {
  const std::string port = std::to_string(address.port);
  if (address.host.find(':') != std::string::npos) return "[" + address.host + "]:" + port;
  return address.host + ":" + port;
}

}  // namespace tarnel::universe

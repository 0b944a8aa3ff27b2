// The universe protocol's wire form (docs/universe-protocol.md), plain C++
// so that a fuzzer and the tests take it without sockets: the line splitter,
// the reader of the server's lines and the writer of the bot's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/world/world_sdk.h"

namespace tarnel::universe {

inline constexpr const char* kProtocol = "tarnel-universe";
inline constexpr int kVersion = 1;
inline constexpr std::size_t kMaxLineBytes = 65536;

// A stream of bytes cut into lines at '\n' (a '\r' before it dropped). A line
// longer than the limit, its ending not counted, is skipped whole, however it
// arrives, and reported once.
class LineReader {
 public:
  explicit LineReader(std::size_t max_line = kMaxLineBytes) : max_line_(max_line) {}

  enum class Next { None, Line, TooLong };
  void Feed(std::string_view bytes);
  // The next line, valid until the next Feed or Pop.
  Next Pop(std::string_view* line);
  std::size_t Buffered() const { return buffer_.size() - start_; }
  void Clear();

 private:
  std::size_t max_line_;
  std::string buffer_;
  std::size_t start_ = 0;    // first byte not yet popped
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no '\n'
  bool skipping_ = false;    // inside a line already reported as too long
};

struct Hello {
  std::string protocol;
  int64_t version = 0;
  std::string server;
  // The world answers for every name in it being its own user's: only then
  // may a name give the bot orders.
  bool vouchesForNames = false;
  bool board = false;  // the world draws the board for its players
  bool teams = false;  // the world shows the teams (name tags, totals)
};

struct Reply {
  int64_t id = 0;
  int32_t rc = 0;
  std::optional<int32_t> session;  // enter's answer
};

// An event as it came, typed: the value the rules take.
struct Event {
  int code = 0;
  AnyWorldEvent value;
  // A position report's count of the teleports of its session answered
  // before the position was taken; none from a server that does not count.
  std::optional<int32_t> teleports;

  WorldEvent Kind() const { return KindOf(value); }
  // The attributes it sets, in the wire's order (the transcript's).
  std::vector<AttributeAssignment> Assignments() const { return tarnel::Assignments(value); }
};

enum class MessageType { Hello, Reply, Event, Ping };

// One readable line from the server; the parts of the other types are left
// as they were, so a reused message keeps its buffers.
struct ServerMessage {
  MessageType type = MessageType::Ping;
  Hello hello;
  Reply reply;
  Event event;
};

// Reads one line, without its '\n'. False when the line is unreadable; then
// Error() says why in a few words and nothing of the line is kept.
class ServerLineDecoder {
 public:
  ServerLineDecoder();
  ~ServerLineDecoder();
  bool Decode(std::string_view line, ServerMessage& out);
  const std::string& Error() const { return error_; }

  struct Member;

 private:
  bool Fail(std::string error);
  bool ReadEvent(ServerMessage& out);
  template <class E>
  bool ReadEventAs(Event& out);
  template <class Value>
  bool ReadField(std::string_view key, Value& out);
  const Member* Find(std::string_view key) const;
  bool Text(std::string_view key, std::string& out);
  bool Int(std::string_view key, int64_t lo, int64_t hi, int64_t& out);
  bool Bool(std::string_view key, bool& out);

  std::vector<Member> members_;  // reused from line to line
  std::size_t used_ = 0;
  std::string error_;
};

// The event's name as the protocol spells it; empty for a code with no event.
std::string_view EventName(int code);

// The bot's lines, each ended by '\n'.
std::string HelloLine(int build, const std::string& application);
std::string PingLine();
struct Request {
  int64_t id = 0;
  std::string op;
  // Members after "op", in order; values as the seam holds them.
  std::vector<std::pair<std::string, AttributeValue>> members;
};
std::string RequestLine(const Request& request);
// A board's changes as `board` requests, numbered from first_id on, each
// line within the limit: the match's part goes in the first, the players'
// rows in as many as they need. Nothing for an empty board.
std::vector<std::string> BoardLines(const WorldBoard& board, int64_t first_id);
// The teams request, for a server whose hello asked for "teams".
std::string TeamsLine(int64_t id, const TeamReport& report);

// A text as it goes out: broken UTF-8 replaced, byte by byte, by U+FFFD.
std::string CleanUtf8(std::string_view text);
// The bytes a clean text takes inside a JSON string, escapes included.
std::size_t EncodedSize(std::string_view clean);
// A clean text cut into pieces of at most `budget` encoded bytes each, at
// the last ", " that fits (between standings entries), else the last space,
// else a code point boundary; the space at a cut is dropped. One piece,
// unchanged, when it fits.
std::vector<std::string> TextPieces(std::string_view clean, std::size_t budget);

// The bot's own result codes, below the server's: where the bot gave up
// before the server answered.
inline constexpr int kNotConnected = 1;
inline constexpr int kNoAnswer = 2;     // within the bounded wait
inline constexpr int kUnreachable = 3;  // the host
inline constexpr int kMismatch = 4;     // the server speaks another protocol
inline constexpr int kTooLong = 5;      // a request that does not fit in a line
// The result codes in words, for the operator: "wrong citizen number or
// password". Unknown codes get a general text naming no meaning.
std::string ResultMeaning(int rc);

// `host`, `host:port`, `[v6]`, `[v6]:port`, or a bare IPv6 literal; nothing
// when the text names no host (letters, digits and `.-_`, an IPv6 literal
// also `:` and `%`) or a port outside 1..65535.
struct Address {
  std::string host;
  uint16_t port = 0;
};
std::optional<Address> ParseAddress(std::string_view text, uint16_t default_port);
// Why a text ParseAddress gave nothing for cannot be used.
inline constexpr const char* kNotAnAddress = "it is not a host name or host:port";
// As the operator wrote it, with the port: `localhost:6670`, `[::1]:6670`.
std::string AddressText(const Address& address);

}  // namespace tarnel::universe

/*
 * Exercises the line protocol between the bot and a world server from both sides. On the receiving
 * side, bytes go into LineReader, whole lines come out, and ServerLineDecoder turns a line into a
 * ServerMessage or an error text. The Show helpers flatten a decoded message into one string, so a
 * table row can pin type, values and order together. On the sending side, the line builders are
 * checked by parsing their output again or by exact text, and long texts are cut by TextPieces to
 * fit kMaxLineBytes. Most tests are tables of input and expected result, and several share one
 * decoder across rows so that state left over from an earlier line would show.
 */
#include "host/world/universe_protocol.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarnel::universe {
namespace {

using namespace std::string_literals;

// Drains the reader by calling Pop until it answers None, and puts a "<too long>" marker in the
// place of an oversized line, so order is checked along with content. Every line is copied into a
// string of its own, so the result does not depend on what later feeds do to the reader.
std::vector<std::string> Lines(LineReader& reader) {
  std::vector<std::string> out;
  std::string_view line;
  // None means no complete line is waiting; bytes of an unfinished line may still be held.
  for (LineReader::Next n; (n = reader.Pop(&line)) != LineReader::Next::None;)
    out.push_back(n == LineReader::Next::Line ? std::string(line) : "<too long>");
  return out;
}

TEST(LineReader, CutsAtNewlinesHoweverTheBytesArrive) {
  LineReader reader;
  // The first feed ends in the middle of the second object, so only one line may come out now. The
  // "\r" before the newline belongs to the ending and is dropped.
  reader.Feed("{\"a\":1}\r\n{\"b\"");
  EXPECT_EQ(Lines(reader), (std::vector<std::string>{"{\"a\":1}"}));
  reader.Feed(":2}\n\n");
  reader.Feed("x\ry\n");
  // The tail held from the first feed joins ":2}". An empty line comes out as an empty string
  // instead of vanishing, and a "\r" that does not stand right before the newline stays in the
  // text.
  EXPECT_EQ(Lines(reader), (std::vector<std::string>{"{\"b\":2}", "", "x\ry"}));
  reader.Feed("partial");
  EXPECT_TRUE(Lines(reader).empty());
  // The seven bytes of "partial" are still held: popping without a newline consumes nothing.
  EXPECT_EQ(reader.Buffered(), 7u);
}

// A line over the limit is skipped whole and reported once, whether it comes
// in one piece or in many; the lines around it are untouched.
TEST(LineReader, SkipsAnOverlongLineWholeAndReportsItOnce) {
  const std::size_t limit = 16;
  // The stream is 153 bytes: pieces of 1 split every line ending, pieces of 5 cut at odd places,
  // and 1000 delivers it all in one feed.
  for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{1000}}) {
    LineReader reader(limit);
    // The "\r" of a line's ending is not counted: 16 bytes and "\r\n" fit.
    const std::string stream = std::string(16, 'a') + "\n" + std::string(17, 'b') + "\n" +
                               std::string(15, 'c') + "\r\n" + std::string(40, 'd') + "\n" +
                               std::string(16, 'e') + "\r\n" + std::string(17, 'f') + "\r\n" +
                               std::string(16, 'g') + "\r\r\nend\n";
    std::vector<std::string> got;
    // Draining after every feed means an overlong line is met while still incomplete. With pieces
    // of 1, the 40 "d" bytes pass the limit long before their newline, yet must give a single
    // marker.
    for (std::size_t i = 0; i < stream.size(); i += piece) {
      reader.Feed(std::string_view(stream).substr(i, piece));
      for (const std::string& l : Lines(reader)) got.push_back(l);
    }
    // Only one "\r" is taken off a line ending. The 16 "g" bytes followed by "\r\r\n" therefore
    // count as 17 and are refused, while the 16 "e" bytes with "\r\n" just fit.
    EXPECT_EQ(got, (std::vector<std::string>{std::string(16, 'a'), "<too long>",
                                              std::string(15, 'c'), "<too long>",
                                              std::string(16, 'e'), "<too long>", "<too long>",
                                              "end"}))
        << "pieces of " << piece;
  }
}

// --- The server's lines ------------------------------------------------------------

std::string Show(const AttributeAssignment& a) {
  std::string v;
  // The value holds one of three types. Numbers and booleans are probed first; std::get then
  // throws for anything but a string, so a new alternative would fail loudly here. Texts are
  // quoted to make an empty one visible, as in 207="".
  if (const auto* i = std::get_if<int32_t>(&a.value)) v = std::to_string(*i);
  else if (const auto* b = std::get_if<bool>(&a.value)) v = *b ? "true" : "false";
  else v = "\"" + std::get<std::string>(a.value) + "\"";
  return std::to_string(a.attribute) + "=" + v;
}

// Prints only the part of the message that its type selects. Optional parts appear only when set,
// so a value wrongly kept from an earlier line changes the string and fails the comparison.
std::string Show(const ServerMessage& m) {
  switch (m.type) {
    case MessageType::Ping:
      return "ping";
    case MessageType::Hello:
      return "hello " + m.hello.protocol + " " + std::to_string(m.hello.version) + " \"" +
             m.hello.server + "\"" + (m.hello.vouchesForNames ? " vouches" : "") +
             (m.hello.teams ? " teams" : "");
    case MessageType::Reply:
      return "reply " + std::to_string(m.reply.id) + " rc=" + std::to_string(m.reply.rc) +
             (m.reply.session ? " session=" + std::to_string(*m.reply.session) : "");
    case MessageType::Event: {
      std::string out = "event " + std::to_string(m.event.code) +
                        " " + std::string(WorldEventName(m.event.Kind()));
      // Assignments are printed in the order the event yields them, which makes that order part of
      // what the tests expect.
      for (const auto& a : m.event.Assignments()) out += " " + Show(a);
      if (m.event.teleports) out += " teleports=" + std::to_string(*m.event.teleports);
      return out;
    }
  }
  return "?";
}

TEST(ServerLineDecoder, ReadsEachKindOfLine) {
  struct Case {
    std::string line;
    std::string read;
  };
  // Numbers are judged by value, not spelling: 8.0 reads as 8, 1e3 as 1000 and -0.0 as 0.
  // "teleports" is read only on position reports, so the text "any" on an AvatarClick does no
  // harm. The Chat row needs the s suffix because its expected text holds a NUL, where a plain
  // literal would end. Literals such as "\xB6" "b" are split because the hex escape would
  // otherwise take in the "b".
  const Case cases[] = {
      {R"({"type":"ping"})", "ping"},
      {R"({"type":"hello","protocol":"tarnel-universe","version":1,"server":"Luanti"})",
       "hello tarnel-universe 1 \"Luanti\""},
      {R"({"type":"hello","protocol":"tarnel-universe","version":1,"teams":true})",
       "hello tarnel-universe 1 \"\" teams"},
      {R"({"type":"hello","protocol":"other","version":7})", "hello other 7 \"\""},
      {R"({"type":"hello","protocol":"tarnel-universe","version":1,"vouchesForNames":true})",
       "hello tarnel-universe 1 \"\" vouches"},
      {R"({"type":"hello","protocol":"tarnel-universe","version":1,"vouchesForNames":false})",
       "hello tarnel-universe 1 \"\""},
      {R"({"type":"reply","id":7,"rc":0})", "reply 7 rc=0"},
      {R"({"rc":20,"id":8.0,"type":"reply"})", "reply 8 rc=20"},
      {R"({"type":"reply","id":3,"rc":0,"session":4242})", "reply 3 rc=0 session=4242"},
      {R"({"type":"event","event":"AvatarChange","avatarSession":1000,"avatarName":"Ann","avatarX":-2147483648,"avatarZ":2147483647})",
       "event 1 AvatarChange 206=1000 207=\"Ann\" 208=-2147483648 210=2147483647"},
      {R"({"type":"event","event":"AvatarAdd","avatarSession":1e3,"avatarName":"","avatarX":0,"avatarZ":-0.0})",
       "event 0 AvatarAdd 206=1000 207=\"\" 208=0 210=0"},
      {R"({"type":"event","event":"AvatarDelete","avatarSession":1000,"avatarName":"Ann"})",
       "event 2 AvatarDelete 206=1000 207=\"Ann\""},
      // A position report may say how many teleports of its session came before it.
      {R"({"type":"event","event":"AvatarChange","avatarSession":1000,"avatarName":"Ann","avatarX":5,"avatarZ":6,"teleports":3})",
       "event 1 AvatarChange 206=1000 207=\"Ann\" 208=5 210=6 teleports=3"},
      {R"({"type":"event","event":"AvatarAdd","avatarSession":1000,"avatarName":"Ann","avatarX":5,"avatarZ":6,"teleports":2147483647})",
       "event 0 AvatarAdd 206=1000 207=\"Ann\" 208=5 210=6 teleports=2147483647"},
      {R"({"type":"event","event":"AvatarClick","avatarSession":1000,"clickedSession":1001,"teleports":"any"})",
       "event 18 AvatarClick 206=1000 285=1001"},
      {R"({"type":"event","event":"Chat","chatSession":1001,"avatarName":"B\u00f6b","chatMessage":"a\u0000b\nc","chatType":2})",
       "event 6 Chat 222=1001 207=\"B\xC3\xB6" "b\" 223=\"a\0b\nc\" 251=2"s},
      {R"({"type":"event","event":"AvatarClick","avatarSession":1000,"clickedSession":1001})",
       "event 18 AvatarClick 206=1000 285=1001"},
      {R"({"type":"event","event":"ConsoleMessage","consoleMessage":"hi","consoleRed":300,"consoleGreen":-1,"consoleBlue":0,"consoleBold":true,"consoleItalic":false})",
       "event 20 ConsoleMessage 334=\"hi\" 329=300 330=-1 331=0 332=true 333=false"},
      {R"({"type":"event","event":"SignUpTrigger","avatarSession":1002,"avatarName":"Cleo","signUpText":"create name start"})",
       "event 29 SignUpTrigger 206=1002 207=\"Cleo\" 240=\"create name start\""},
      {R"({"type":"event","event":"SafeAreaTrigger","avatarSession":1002,"avatarName":"Cleo","safeAreaText":"out"})",
       "event 38 SafeAreaTrigger 206=1002 207=\"Cleo\" 239=\"out\""},
      // Unknown members are room for later versions, nested or not; a
      // repeated member counts by its last value.
      {R"({"type":"ping","later":{"a":[1,{"b":null}]},"more":[[]]})", "ping"},
      {R"({"type":"event","event":"AvatarClick","avatarSession":1,"avatarSession":1000,"clickedSession":1001,"x":[1]})",
       "event 18 AvatarClick 206=1000 285=1001"},
      {" \t{\"type\" : \"ping\"}  ", "ping"},
  };
  // One decoder and one message serve all rows on purpose. The hello without "server" follows one
  // that named "Luanti" and must show an empty name, and the click after teleports=2147483647 must
  // show no count.
  ServerLineDecoder decoder;
  ServerMessage message;
  for (const Case& c : cases) {
    // Stops at the first unreadable line, since the message could not be meaningfully compared
    // after a failed decode.
    ASSERT_TRUE(decoder.Decode(c.line, message)) << c.line << ": " << decoder.Error();
    EXPECT_EQ(Show(message), c.read) << c.line;
  }
}

TEST(ServerLineDecoder, RefusesWholeWhatItCannotRead) {
  struct Case {
    std::string line;
    std::string error;
  };
  // Common start of the number cases; each row appends a value for avatarSession and the rest of
  // the object.
  const std::string click = R"({"type":"event","event":"AvatarClick","avatarSession":)";
  // The rows move from broken syntax, through wrong shape and unknown type or event, to single
  // members. Whole numbers must fit int32: 2147483648 is one too many, and 18446744073709551615
  // must not wrap round to -1. Request ids start at 1, so 0 is out of range. Optional members may
  // be absent, but when present they must have the right type.
  const Case cases[] = {
      {"", "not JSON"},
      {"hello", "not JSON"},
      {R"({"type":"ping"} {})", "not JSON"},
      {R"({"type":"ping")", "not JSON"},
      {"{\"type\":\"ping\",\"x\":\"\xC3\x28\"}", "not JSON"},  // broken UTF-8
      {"{\"type\":\"ping\",\"x\":\"\x01\"}", "not JSON"},      // raw control character
      {R"({"type":"ping","x":"\ud800"})", "not JSON"},              // a lone surrogate
      {R"({"type":"ping","x":"\udc00\ud800"})", "not JSON"},
      {"[1,2]", "not a JSON object"},
      {"42", "not a JSON object"},
      {"null", "not a JSON object"},
      {"{}", "no member \"type\""},
      {R"({"type":5})", "member \"type\" is not a text"},
      {R"({"type":"request","id":1,"op":"say"})", "unknown type \"request\""},
      {R"({"type":"event"})", "no member \"event\""},
      {R"({"type":"event","event":"Explode"})", "unknown event \"Explode\""},
      {R"({"type":"event","event":"Chat","chatSession":1,"avatarName":"A","chatType":0})",
       "no member \"chatMessage\""},
      {click + R"("1000","clickedSession":1})", "member \"avatarSession\" is not a number"},
      {click + R"(1000.5,"clickedSession":1})", "member \"avatarSession\" is not a whole number"},
      {click + R"(2147483648,"clickedSession":1})", "member \"avatarSession\" is out of range"},
      {click + R"(-2147483649,"clickedSession":1})", "member \"avatarSession\" is out of range"},
      {click + R"(1e300,"clickedSession":1})", "member \"avatarSession\" is out of range"},
      {click + R"(18446744073709551615,"clickedSession":1})", "member \"avatarSession\" is out of range"},
      {click + R"(1000,"clickedSession":null})", "member \"clickedSession\" is not a number"},
      {click + R"(1000,"clickedSession":[1]})", "member \"clickedSession\" is not a number"},
      {R"({"type":"event","event":"ConsoleMessage","consoleMessage":"hi","consoleRed":0,"consoleGreen":0,"consoleBlue":0,"consoleBold":1,"consoleItalic":false})",
       "member \"consoleBold\" is not true or false"},
      {R"({"type":"event","event":"SignUpTrigger","avatarSession":1,"avatarName":7,"signUpText":""})",
       "member \"avatarName\" is not a text"},
      {R"({"type":"reply","id":0,"rc":0})", "member \"id\" is out of range"},
      {R"({"type":"reply","id":-3,"rc":0})", "member \"id\" is out of range"},
      {R"({"type":"reply","id":1})", "no member \"rc\""},
      {R"({"type":"reply","id":1,"rc":0,"session":"a"})", "member \"session\" is not a number"},
      {R"({"type":"hello","protocol":"tarnel-universe","version":"1"})",
       "member \"version\" is not a number"},
      {R"({"type":"hello","protocol":"tarnel-universe","version":1,"teams":"teams"})",
       "member \"teams\" is not true or false"},
      {R"({"type":"hello","protocol":"tarnel-universe","version":1,"server":{}})",
       "member \"server\" is not a text"},
      {R"({"type":"hello","protocol":"tarnel-universe","version":1,"vouchesForNames":"yes"})",
       "member \"vouchesForNames\" is not true or false"},
      {R"({"type":"event","event":"AvatarChange","avatarSession":1,"avatarName":"A","avatarX":0,"avatarZ":0,"teleports":-1})",
       "member \"teleports\" is out of range"},
      {R"({"type":"event","event":"AvatarAdd","avatarSession":1,"avatarName":"A","avatarX":0,"avatarZ":0,"teleports":"2"})",
       "member \"teleports\" is not a number"},
      {R"({"type":"event","event":"AvatarAdd","avatarSession":1,"avatarName":"A","avatarX":0,"avatarZ":0,"teleports":0.5})",
       "member \"teleports\" is not a whole number"},
  };
  ServerLineDecoder decoder;
  ServerMessage message;
  for (const Case& c : cases) {
    EXPECT_FALSE(decoder.Decode(c.line, message)) << c.line;
    // The exact text is compared, so the error must name the right member and reason for this
    // line, not for one decoded earlier.
    EXPECT_EQ(decoder.Error(), c.error) << c.line;
  }
}

// Nesting deep enough to break a recursive reader is read, or refused, in
// bounded stack.
TEST(ServerLineDecoder, DeepNestingIsNoDanger) {
  ServerLineDecoder decoder;
  ServerMessage message;
  // The brackets sit in the unknown member "x", which has to be walked to its end before it can be
  // ignored. The balanced value still gives a ping; the run of open brackets alone is refused as a
  // line.
  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  EXPECT_TRUE(decoder.Decode(R"({"type":"ping","x":)" + deep + "}", message));
  EXPECT_FALSE(decoder.Decode(std::string(65536, '['), message));
}

// --- The bot's lines ----------------------------------------------------------------

TEST(BotLines, AreOneJsonObjectPerLine) {
  using nlohmann::json;
  const std::string hello = HelloLine(65, "Quillmark Bot");
  // The newline is checked by itself because the JSON parser skips trailing whitespace and would
  // not notice it missing.
  ASSERT_EQ(hello.back(), '\n');
  // Comparing parsed values leaves member order and spacing free; only names and values are fixed.
  EXPECT_EQ(json::parse(hello), json::parse(R"({"type":"hello","protocol":"tarnel-universe",
      "version":1,"build":65,"application":"Quillmark Bot"})"));
  EXPECT_EQ(json::parse(PingLine()), json::parse(R"({"type":"ping"})"));

  const std::string request =
      RequestLine({12, "teleport", {{"session", int32_t{1000}}, {"world", std::string("line\nbreak \"q\"")},
                                    {"warp", false}}});
  ASSERT_EQ(request.back(), '\n');
  // The first newline found must be the last byte, so the one inside "line\nbreak" has to go out
  // as an escape. A raw one would make the receiver see two lines.
  EXPECT_EQ(request.find('\n'), request.size() - 1) << "one line whatever the texts hold";
  EXPECT_EQ(json::parse(request), json::parse(R"({"type":"request","id":12,"op":"teleport",
      "session":1000,"world":"line\nbreak \"q\"","warp":false})"));

  // The teams, for a server that asked: every team, then who is on which.
  TeamReport report;
  // A team is given as name, colour, kills and deaths. Members point to their team by name, so the
  // quotes in the second name must survive in both lists.
  report.teams = {{"Red", "#ff6b6b", 3, 1}, {"Blue \"B\"", "#5aa9ff", 0, 2}};
  report.members = {{1000, "Red"}, {1001, "Blue \"B\""}};
  EXPECT_EQ(json::parse(TeamsLine(14, report)), json::parse(R"({"type":"request","id":14,"op":"teams",
      "teams":[{"name":"Red","colour":"#ff6b6b","kills":3,"deaths":1},
               {"name":"Blue \"B\"","colour":"#5aa9ff","kills":0,"deaths":2}],
      "members":[{"session":1000,"team":"Red"},{"session":1001,"team":"Blue \"B\""}]})"));

  // A broken byte in a text goes out replaced; the line is still sent.
  const std::string say = RequestLine({13, "say", {{"text", std::string("a\xFF" "b")}}});
  // The bytes EF BF BD are U+FFFD. The parser throws on invalid UTF-8, so parsing at all shows
  // that the broken byte did not reach the line.
  EXPECT_EQ(json::parse(say)["text"], "a\xEF\xBF\xBD" "b");
}

// --- Texts too long for one line -----------------------------------------------------

TEST(BotTexts, BrokenUtf8IsReplacedByteByByte) {
  struct Case {
    std::string text, clean;
  };
  const std::string r = "\xEF\xBF\xBD";
  // Each bad byte gets its own U+FFFD, not one per broken sequence: E2 82 followed by "x" gives
  // two and keeps the "x". Cleaning can thus make a text up to three times as long, so sizes have
  // to be measured on the cleaned text.
  const Case cases[] = {
      {"plain", "plain"},
      {"B\xC3\xB6" "b \xF0\x9F\x8E\xAF", "B\xC3\xB6" "b \xF0\x9F\x8E\xAF"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC3", r},                        // cut short
      {"\xC0\xAF", r + r},                // overlong
      {"\xED\xA0\x80", r + r + r},        // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xE2\x82" "x", r + r + "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanUtf8(c.text), c.clean) << c.text;
}

// Takes the true cost of a text as the length of a line holding it minus the same line with an
// empty text. The quotes round the text are in both and cancel out, so EncodedSize must count the
// content with its escapes but not the quotes.
TEST(BotTexts, EncodedSizeIsWhatTheLineTakes) {
  std::string every;
  // The counter is an int because a char could never reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  const std::string clean = CleanUtf8(every);
  const std::string line = RequestLine({1, "say", {{"text", clean}}});
  const std::string frame = RequestLine({1, "say", {{"text", std::string()}}});
  EXPECT_EQ(EncodedSize(clean), line.size() - frame.size());
}

// Pieces are cut where a reader expects a break: between standings entries,
// else at a space, else between code points; escapes count.
TEST(BotTexts, PiecesAreCutAtSoundBoundaries) {
  struct Case {
    std::string text;
    // Counted in encoded bytes, as EncodedSize does, not in bytes of the raw text.
    std::size_t budget;
    std::vector<std::string> pieces;
  };
  // With a budget of 36, "The current scores are: Ann: 1, Bob:" would fit exactly, but the cut
  // goes back to the end of Ann's entry at 31 bytes. The space at a cut is dropped from both
  // sides. Three two-byte letters take 6 of 7 bytes and a fourth would need 8, so one byte stays
  // unused. An empty text gives one empty piece, not an empty list.
  const Case cases[] = {
      {"short", 100, {"short"}},
      {"", 100, {""}},
      {"The current scores are: Ann: 1, Bob: 2, Cleo: 3", 36,
       {"The current scores are: Ann: 1,", "Bob: 2, Cleo: 3"}},
      {"Ann: 10, Bob: 2, Cleo: 3, Dario: 4", 12, {"Ann: 10,", "Bob: 2,", "Cleo: 3,", "Dario: 4"}},
      {"one two three four", 9, {"one two", "three", "four"}},
      {std::string(15, 'x'), 6, {"xxxxxx", "xxxxxx", "xxx"}},
      // "\xC3\xA9" is two bytes: a piece never splits it.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 7, {"\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9"}},
      {"\xF0\x9F\x8E\xAF\xF0\x9F\x8E\xAF", 7, {"\xF0\x9F\x8E\xAF", "\xF0\x9F\x8E\xAF"}},
      // A quote costs two bytes, a control character six.
      {"\"\"\"\"\"", 6, {"\"\"\"", "\"\""}},
      {"a\x01" "b", 7, {"a\x01", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(TextPieces(c.text, c.budget), c.pieces) << c.text;
}

// At the real limit: every piece's line fits, the pieces add up to the text
// but for the spaces at the cuts, and pieces are full, not many small ones.
TEST(BotTexts, LongTextsFitTheLineLimit) {
  std::string standings = "The current scores are: ";
  for (int i = 0; i < 8000; ++i) standings += "Player" + std::to_string(i) + ": " + std::to_string(i % 97) + ", ";
  std::string accents;
  for (int i = 0; i < 40000; ++i) accents += "\xC3\xA9";
  // Each text strains something different: no place to break, many entries, two-byte letters with
  // hardly a space, and escapes that make the line far longer than the raw text.
  const std::string texts[] = {std::string(70000, 'x'), standings, accents + " has fragged " + accents,
                               std::string(40000, '"'), std::string(20000, '\x01')};
  for (const std::string& text : texts) {
    // INT64_MAX / 2 has 19 digits, as many as INT64_MAX, so the frame is measured with an id of
    // the greatest width. The final newline is left out because it does not count towards the
    // limit. A frame measured with a short id would give pieces too large for later ids.
    const std::size_t frame = RequestLine({INT64_MAX / 2, "whisper", {{"session", int32_t{1000}},
                                                                       {"text", std::string()}}}).size() - 1;
    const std::vector<std::string> pieces = TextPieces(text, kMaxLineBytes - frame);
    ASSERT_GT(pieces.size(), 1u) << text.substr(0, 20);
    std::size_t total = 0;
    for (const std::string& piece : pieces) {
      const std::string line = RequestLine({INT64_MAX / 2, "whisper", {{"session", int32_t{1000}}, {"text", piece}}});
      EXPECT_LE(line.size() - 1, kMaxLineBytes);
      // Cleaning would replace the halves of a split letter, so an unchanged piece proves that no
      // cut fell inside a code point.
      EXPECT_EQ(CleanUtf8(piece), piece) << "whole code points";
      total += piece.size();
    }
    // Both sizes are unsigned: if the pieces held more than the text, the difference would wrap to
    // a huge value and fail here too.
    EXPECT_LE(text.size() - total, pieces.size() - 1) << "at most one space lost per cut";
    // The division plus one is about the fewest pieces that could hold the text. One more is
    // allowed for room lost where a cut had to move back to a boundary.
    const std::size_t full = EncodedSize(text) / (kMaxLineBytes - frame) + 1;
    EXPECT_LE(pieces.size(), full + 1);
    // Each piece after the first must open with a player's name, which shows that no entry was
    // torn between its name and its score. The first opens with the heading and is left out.
    if (text == standings) {
      for (std::size_t i = 1; i < pieces.size(); ++i) EXPECT_EQ(pieces[i].rfind("Player", 0), 0u) << i;
    }
  }
}

TEST(Address, HostOrHostAndPort) {
  struct Case {
    std::string text;
    std::string read;  // "" when refused
  };
  // A missing port becomes the default, 6670. More than one colon without brackets means a bare
  // IPv6 address, so "fe80::1:2" is all host and its last group is not taken as port 2. Brackets
  // are accepted only round an IPv6 address, and a port must be plain digits from 1 to 65535 with
  // nothing after them.
  const Case cases[] = {
      {"localhost", "localhost:6670"},
      {"localhost:7000", "localhost:7000"},
      {"127.0.0.1:1", "127.0.0.1:1"},
      {"universe.example.org:65535", "universe.example.org:65535"},
      {"[::1]:7000", "[::1]:7000"},
      {"[::1]", "[::1]:6670"},
      {"::1", "[::1]:6670"},
      {"fe80::1:2", "[fe80::1:2]:6670"},
      {"", ""},
      {":7000", ""},
      {"localhost:", ""},
      {"localhost:0", ""},
      {"localhost:65536", ""},
      {"localhost:+80", ""},
      {"localhost:80x", ""},
      {"local host", ""},
      {"host\n", ""},
      {"[::1", ""},
      {"[::1]x", ""},
      {"[localhost]:80", ""},
      {"[]:80", ""},
      {"127.0.0.1:6670x", ""},
      {"127.0.0.1:66700", ""},
      {"host,other", ""},
      {"host;x", ""},
      {"\"host\"", ""},
      {"h\xC3\xB6st", ""},
      {"fe80::1%eth0", "[fe80::1%eth0]:6670"},
      {"my_host-1.example", "my_host-1.example:6670"},
  };
  for (const Case& c : cases) {
    const auto address = ParseAddress(c.text, 6670);
    // A refused address is shown as an empty string. The others go through AddressText, so the
    // rows check parsing and printing together.
    EXPECT_EQ(address ? AddressText(*address) : "", c.read) << c.text;
  }
  // The host is kept without its brackets; AddressText puts them back when printing.
  EXPECT_EQ(ParseAddress("[::1]:80", 6670)->host, "::1");
}

}  // namespace
}  // namespace tarnel::universe

namespace tarnel::universe {
namespace {

// A world asks for the board in its hello; one that does not is a world
// without one, and a mistyped answer is no hello at all.
TEST(BoardHello, OnlyAWorldThatAsksIsSentTheBoard) {
  struct Case {
    const char* line;
    // Whether Decode accepts the line. When it does not, the board flag is not looked at, since a
    // refused message promises nothing.
    bool readable;
    bool board;
  };
  const Case cases[] = {
      {R"({"type":"hello","protocol":"tarnel-universe","version":1})", true, false},
      {R"({"type":"hello","protocol":"tarnel-universe","version":1,"board":true})", true, true},
      {R"({"type":"hello","protocol":"tarnel-universe","version":1,"board":false})", true, false},
      {R"({"type":"hello","protocol":"tarnel-universe","version":1,"board":1})", false, false},
  };
  ServerLineDecoder decoder;
  for (const Case& c : cases) {
    ServerMessage m;
    m.hello.board = true;  // a reused message forgets what the last hello said
    EXPECT_EQ(decoder.Decode(c.line, m), c.readable) << c.line;
    if (c.readable) EXPECT_EQ(m.hello.board, c.board) << c.line;
  }
}

// Builds a row with no deaths and in play. Without deaths the ratio text is simply the kills, so 3
// kills give "3".
BoardEntry Entry(int32_t session, std::string name, int kills = 0) {
  return {session, std::move(name), kills, 0, std::to_string(kills), true};
}

// BoardLines spreads one board over as many requests as it needs, numbering them upwards from the
// given id. A caller must therefore move its next id on by the number of lines returned, not by
// one.
TEST(BoardLines, TheMatchGoesFirstAndTheRowsInLinesThatFit) {
  EXPECT_TRUE(BoardLines(WorldBoard{}, 7).empty());

  WorldBoard small;
  // In the status, -1 stands for "no value" and goes out as null: here the start time, the time
  // limit and the minutes left.
  small.status = BoardStatus{"live", -1, 10, -1, 7, -1, "Walk out."};
  small.top = std::vector<BoardEntry>{Entry(1001, "Ann", 3)};
  small.frags = {{1001, 1002}};
  small.rows = {Entry(1001, "Ann", 3)};
  const std::vector<std::string> one = BoardLines(small, 7);
  ASSERT_EQ(one.size(), 1u);
  // Unlike the other request tests this one compares the raw text, so member order and the lack of
  // spaces are fixed too. A part that is not set, such as "reset", is absent from the line.
  EXPECT_EQ(one[0],
            R"({"type":"request","id":7,"op":"board","status":{"phase":"live","startsInMs":null,)"
            R"("fragLimit":10,"timeLimit":null,"fragsLeft":7,"minutesLeft":null,"join":"Walk out."},)"
            R"("top":[{"session":1001,"name":"Ann","kills":3,"deaths":0,"kvd":"3","inPlay":true}],)"
            R"("frags":[[1001,1002]],)"
            R"("rows":[{"session":1001,"name":"Ann","kills":3,"deaths":0,"kvd":"3","inPlay":true}]})"
            "\n");

  // A whole board of long names: every line within the limit, ids in a
  // row, every row once, and a broken byte as U+FFFD.
  WorldBoard big;
  big.reset = true;
  // Sessions run upwards from 1000 so that the rows can be followed across lines. Each name ends
  // in a broken byte, which grows from one byte to three when replaced, so fitting by raw length
  // would come out too small.
  for (int32_t i = 0; i < 3000; ++i) big.rows.push_back(Entry(1000 + i, std::string(40, 'n') + "\xff"));
  const std::vector<std::string> lines = BoardLines(big, 100);
  ASSERT_GT(lines.size(), 1u);
  std::size_t rows = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size() - 1, kMaxLineBytes);
    const auto m = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(m["id"], 100 + static_cast<int64_t>(i));
    EXPECT_EQ(m["op"], "board");
    // Only the first line may carry the reset; repeated on a later line, it would tell the
    // receiver to start over in the middle of the board.
    EXPECT_EQ(m.contains("reset"), i == 0);
    for (const auto& row : m["rows"]) {
      // The count runs on from line to line, so a row that is lost, repeated or out of order
      // breaks the match with its session number.
      EXPECT_EQ(row["session"], 1000 + static_cast<int64_t>(rows++));
      EXPECT_EQ(row["name"], std::string(40, 'n') + "\xEF\xBF\xBD");
    }
  }
  // Catches rows missing from the end, which the running comparison alone would not notice.
  EXPECT_EQ(rows, big.rows.size());
}

}  // namespace
}  // namespace tarnel::universe

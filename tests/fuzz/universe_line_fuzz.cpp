// Any bytes from a server: the line reader and decoder never crash, no line
// longer than the limit reaches the decoder, a line is read the same way
// again by a decoder that has read others before (its buffers are reused),
// and an event read names an event the protocol defines. The same bytes as a
// text the bot sends: its pieces fit the budget, hold whole code points, and
// lose nothing but one space at a cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/world/universe_protocol.h"

namespace {

using namespace tarnel;
using namespace tarnel::universe;

std::string Show(const ServerMessage& m) {
  std::string out = std::to_string(static_cast<int>(m.type));
  if (m.type == MessageType::Reply)
    out += " " + std::to_string(m.reply.id) + " " + std::to_string(m.reply.rc) + " " +
           (m.reply.session ? std::to_string(*m.reply.session) : "-");
  if (m.type == MessageType::Hello) out += " " + m.hello.protocol + " " + std::to_string(m.hello.version);
  if (m.type == MessageType::Event) {
    out += " " + std::to_string(m.event.code);
    for (const AttributeAssignment& a : m.event.Assignments()) {
      out += " " + std::to_string(a.attribute) + "=";
      if (const auto* i = std::get_if<int32_t>(&a.value)) out += std::to_string(*i);
      else if (const auto* b = std::get_if<bool>(&a.value)) out += *b ? "true" : "false";
      else out += "\"" + std::get<std::string>(a.value) + "\"";
    }
    if (m.event.teleports) out += " teleports=" + std::to_string(*m.event.teleports);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A small limit, so overlong lines are reached too; fed in uneven pieces.
  constexpr std::size_t kLimit = 256;
  LineReader reader(kLimit);
  ServerLineDecoder decoder, fresh;
  ServerMessage message, again;
  std::size_t at = 0, piece = 1;
  while (at < bytes.size()) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    reader.Feed(bytes.substr(at, n));
    at += n;
    piece = piece * 3 % 17 + 1;
    std::string_view line;
    for (LineReader::Next next; (next = reader.Pop(&line)) != LineReader::Next::None;) {
      if (next == LineReader::Next::TooLong) continue;
      if (line.size() > kLimit) std::abort();
      const std::string copy(line);
      const bool read = decoder.Decode(copy, message);
      if (read != fresh.Decode(copy, again)) std::abort();
      if (!read) {
        if (decoder.Error().empty()) std::abort();
        continue;
      }
      if (Show(message) != Show(again)) std::abort();
      if (message.type == MessageType::Event && EventName(message.event.code).empty()) std::abort();
    }
  }

  const std::string clean = CleanUtf8(bytes);
  if (CleanUtf8(clean) != clean) std::abort();
  const std::size_t budget = 6 + size % 40;
  const std::vector<std::string> pieces = TextPieces(clean, budget);
  std::size_t kept = 0;
  for (const std::string& piece : pieces) {
    if (EncodedSize(piece) > budget || CleanUtf8(piece) != piece) std::abort();
    kept += piece.size();
  }
  if (kept > clean.size() || clean.size() - kept > pieces.size() - 1) std::abort();
  return 0;
}

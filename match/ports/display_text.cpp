#include "match/ports/display_text.h"

#include <cstdint>

namespace tarnel {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kNewlineSymbol = 0x2424;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Characters that draw nothing or steer the text around them: bidi
// embeddings, overrides, isolates and marks, joiners, zero-width spaces, the
// byte order mark, fillers, variation selectors and tags (the Unicode
// default-ignorables and the interlinear annotation controls). Shown as they
// are, a name could pass for another or reverse the line it stands in.
bool Unseen(char32_t c) {
  static constexpr struct {
    char32_t first, last;
  } kRanges[] = {
      {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},   {0x115F, 0x1160},
      {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
      {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0000, 0xE0FFF},
  };
  for (const auto& r : kRanges)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

char32_t Shown(char32_t c) {
  if (c < 0x20) return 0x2400 + c;
  if (c == 0x7F) return 0x2421;
  if (c == 0x85 || c == 0x2028 || c == 0x2029) return kNewlineSymbol;
  if (c >= 0x80 && c < 0xA0) return kReplacement;
  // Noncharacters are for a program's own use (a text widget may take one
  // for a marker of its own), never for text from outside.
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return kReplacement;
  if (Unseen(c)) return kReplacement;
  return c;
}

}  // namespace

std::string DisplayLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = byte(i);
    if (lead < 0x80) {
      AppendUtf8(out, Shown(lead));
      ++i;
      continue;
    }
    // Well-formed sequences as Unicode defines them: no overlong forms, no
    // surrogates, nothing above U+10FFFF. A broken sequence is replaced by
    // one U+FFFD for its longest valid beginning, and reading goes on at the
    // byte that broke it.
    int length = 0;
    uint8_t low = 0x80, high = 0xBF;
    char32_t c = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t j = i + 1;
    bool ok = length > 0;
    for (int k = 1; ok && k < length; ++k, ++j) {
      if (j >= text.size() || byte(j) < low || byte(j) > high) {
        ok = false;
        break;
      }
      c = (c << 6) | (byte(j) & 0x3F);
      low = 0x80;
      high = 0xBF;
    }
    AppendUtf8(out, ok ? Shown(c) : kReplacement);
    i = j;
  }
  return out;
}

std::string CutToChars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == max_chars) return std::string(text.substr(0, i)) + "\u2026";
  }
  return std::string(text);
}

std::string QuotedPrefix(std::string_view text) {
  // Characters counted by their first bytes; the cut never splits one.
  std::size_t chars = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == kQuotedChars) cut = i;
    ++chars;
  }
  if (chars <= kQuotedChars) return "\"" + std::string(text) + "\"";
  return "\"" + std::string(text.substr(0, cut)) + "\u2026\" (" + std::to_string(chars) +
         " characters)";
}

}  // namespace tarnel

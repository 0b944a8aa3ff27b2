/*
 * Writes a JSON value as one line, then escapes what HTML would interpret; both public functions
 * share one template and differ only in member order.
 */
#include "match/json_text.h"

namespace tarnel {
namespace {

// Outside strings JSON has none of these, so each one is a string's.
const char* HtmlEscape(char c) {
  switch (c) {
    case '<': return "\\u003c";
    case '>': return "\\u003e";
    case '&': return "\\u0026";
    case '\'': return "\\u0027";
    case '\x7f': return "\\u007f";
    default: return nullptr;
  }
}

template <typename Value>
std::string HtmlSafeText(const Value& value) {
  // An indent of -1 keeps the dump on one line; the replace handler stops broken UTF-8 from
  // throwing.
  std::string plain = value.dump(-1, ' ', false, Value::error_handler_t::replace);
  std::size_t i = 0;
  while (i < plain.size() && HtmlEscape(plain[i]) == nullptr) ++i;
  // Text with nothing to escape is returned as dumped; otherwise the loop below resumes at the
  // first character that needs it.
  if (i == plain.size()) return plain;
  std::string out(plain, 0, i);
  out.reserve(plain.size() + 64);
  for (; i < plain.size(); ++i) {
    if (const char* escaped = HtmlEscape(plain[i])) out.append(escaped);
    else out.push_back(plain[i]);
  }
  return out;
}

}  // namespace

std::string JsonText(const Json& value) { return HtmlSafeText(value); }
std::string SortedJsonText(const nlohmann::json& value) { return HtmlSafeText(value); }

}  // namespace tarnel

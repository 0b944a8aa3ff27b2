// The event list is the bot's; the Luanti bridge and the protocol's document
// spell the same events again. These read them and fail where they differ.
#include "host/world/event_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace tarnel {
namespace {

using Names = std::vector<std::string>;

// One shape for two sources, the bot's own list and the table in the document, so the two can be
// compared member by member. From the bot, kinds has an entry for each member; from the document,
// only for members whose kind is stated there.
struct Listed {
  int code = 0;
  Names members;                          // on the wire, in order
  std::map<std::string, std::string> kinds;  // member -> int, text or bool
};

// An optional number is still an "int", since whether a member may be absent is not part of its
// kind. Whatever is neither a number nor a bool falls through to "text".
template <class Value>
std::string KindName() {
  if constexpr (std::is_same_v<Value, int32_t> || std::is_same_v<Value, std::optional<int32_t>>)
    return "int";
  else if constexpr (std::is_same_v<Value, bool>)
    return "bool";
  else
    return "text";
}

// The bot's own list, with `teleports` where an event may carry it.
std::map<std::string, Listed> BotsList() {
  std::map<std::string, Listed> out;
  // The event types are known only by index at compile time. The index sequence turns the indices
  // into template arguments, and the comma fold runs the inner lambda once for each event, in
  // order.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          using E = EventAt<I>;
          Listed& l = out[std::string(E::kKind.name)];
          l.code = E::kKind.code;
          ForEachField<E>([&](const auto& field) {
            using Value = std::decay_t<decltype(std::declval<E&>().*field.member)>;
            l.members.emplace_back(field.wire);
            l.kinds[std::string(field.wire)] = KindName<Value>();
          });
          // The teleport count is not among the event's own fields, so it is added by hand. It
          // goes last because the lists are compared in order.
          if (E::kKind.numbered) {
            l.members.emplace_back("teleports");
            l.kinds["teleports"] = "int";
          }
        }(),
        ...);
  }(std::make_index_sequence<kWorldEventCount>{});
  return out;
}

std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(TARNEL_SOURCE_DIR) + "/" + path);
  // A file that cannot be read is reported here and yields an empty text, so the caller's
  // comparisons fail as well.
  EXPECT_TRUE(in) << "cannot read " << path;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The Lua table `local NAME = {...}` as written, its braces included.
std::string LuaTable(const std::string& source, const std::string& name) {
  // The spacing must match exactly; a table written another way is not found and comes back empty.
  const std::string head = "local " + name + " = {";
  const std::size_t start = source.find(head);
  if (start == std::string::npos) return {};
  int depth = 0;
  // The scan starts on the opening brace that ends head, so depth is 1 after the first step. For
  // "local T = {a={1}}" head has 11 characters and the scan starts at 10; depth returns to 0 at
  // 16, and 16 - 0 - 11 + 2 = 7 characters give "{a={1}}".
  for (std::size_t i = start + head.size() - 1; i < source.size(); ++i) {
    if (source[i] == '{') ++depth;
    if (source[i] == '}' && --depth == 0) return source.substr(start + head.size() - 1, i - start - head.size() + 2);
  }
  return {};
}

TEST(EventList, TheLuantiBridgeSendsTheEventsAsTheBotReadsThem) {
  const std::string lua = ReadSource("luanti/tarnel_bridge/world.lua");
  const std::map<std::string, Listed> bot = BotsList();

  std::map<std::string, int> codes;
  const std::string codes_table = LuaTable(lua, "CODES");
  const std::regex code_entry(R"((\w+)\s*=\s*(\d+))");
  for (std::sregex_iterator it(codes_table.begin(), codes_table.end(), code_entry), end; it != end; ++it)
    codes[(*it)[1]] = std::stoi((*it)[2]);
  std::map<std::string, int> bot_codes;
  for (const auto& [name, listed] : bot) bot_codes[name] = listed.code;
  // Whole maps are compared, so an event missing on either side fails just as a wrong code does.
  EXPECT_EQ(codes, bot_codes) << "CODES in world.lua";

  std::map<std::string, Names> keys;
  const std::string keys_table = LuaTable(lua, "KEYS");
  // A list ends at its first closing brace, so this reads flat lists only. The outer table does
  // not match, as LuaTable returns it without its name.
  const std::regex keys_entry(R"((\w+)\s*=\s*\{([^}]*)\})");
  // The xx delimiter is needed because the pattern itself contains )", which would end a plain raw
  // string.
  const std::regex quoted(R"xx("(\w+)")xx");
  for (std::sregex_iterator it(keys_table.begin(), keys_table.end(), keys_entry), end; it != end; ++it) {
    // A named copy, since the iterators below point into the string and it must outlive the loop.
    const std::string list = (*it)[2];
    Names& names = keys[(*it)[1]];
    for (std::sregex_iterator q(list.begin(), list.end(), quoted); q != end; ++q) names.push_back((*q)[1]);
  }
  std::map<std::string, Names> bot_keys;
  for (const auto& [name, listed] : bot) bot_keys[name] = listed.members;
  EXPECT_EQ(keys, bot_keys) << "KEYS in world.lua";

  // The member a long event is cut in is a text of that event.
  const std::string text_table = LuaTable(lua, "TEXT");
  const std::regex text_entry(R"xx((\w+)\s*=\s*"(\w+)")xx");
  // Counted because a missing or unreadable table would give no matches, and the checks in the
  // loop would then pass by never running.
  int texts = 0;
  for (std::sregex_iterator it(text_table.begin(), text_table.end(), text_entry), end; it != end; ++it) {
    ++texts;
    const auto event = bot.find((*it)[1]);
    ASSERT_NE(event, bot.end()) << "TEXT names " << (*it)[1];
    const auto kind = event->second.kinds.find((*it)[2]);
    ASSERT_NE(kind, event->second.kinds.end()) << (*it)[1] << " has no " << (*it)[2];
    EXPECT_EQ(kind->second, "text") << (*it)[1] << "." << (*it)[2];
  }
  EXPECT_GT(texts, 0) << "no TEXT table in world.lua";
}

TEST(EventList, TheProtocolsDocumentListsTheSameEvents) {
  const std::string doc = ReadSource("docs/universe-protocol.md");
  const std::map<std::string, Listed> bot = BotsList();

  // | 0 | `AvatarAdd` | `avatarSession` (int), `avatarName` (text), ... |
  const std::regex row(R"(\n\|\s*(\d+)\s*\|\s*`(\w+)`\s*\|([^\n]*)\|)");
  // Matches either a name in backticks (group 1) or words in brackets (group 2), so a walk through
  // the cell meets both in the order written.
  const std::regex part(R"(`(\w+)`|\(([^)]*)\))");
  std::map<std::string, Listed> documented;
  for (std::sregex_iterator it(doc.begin(), doc.end(), row), end; it != end; ++it) {
    Listed& l = documented[(*it)[2]];
    l.code = std::stoi((*it)[1]);
    const std::string cell = (*it)[3];
    Names untyped;  // names since the last word in brackets
    // A kind applies to all names since the last brackets: "`a`, `b` (ints), `c` (text)" makes a
    // and b int and c text.
    for (std::sregex_iterator p(cell.begin(), cell.end(), part); p != end; ++p) {
      if ((*p)[1].matched) {
        l.members.push_back((*p)[1]);
        untyped.push_back((*p)[1]);
        continue;
      }
      // "(ints)", "(int, optional)", "(int: 0 said, ...)"; "(the speaker)" names none.
      const std::string words = (*p)[2];
      // Only the first word counts, without a plural s: "ints" and "int, optional" both become
      // "int", while "the speaker" gives "the", which is no kind.
      std::string kind = words.substr(0, words.find_first_of(" ,:"));
      if (!kind.empty() && kind.back() == 's') kind.pop_back();
      if (kind == "int" || kind == "text" || kind == "bool")
        for (const std::string& name : untyped) l.kinds[name] = kind;
      // Cleared even when the brackets named no kind, so that a later kind does not reach back
      // over them.
      untyped.clear();
    }
  }
  // Equal sizes, together with every bot event being found below, mean the document lists no extra
  // event.
  ASSERT_EQ(documented.size(), bot.size()) << "the events table in docs/universe-protocol.md";
  for (const auto& [name, listed] : bot) {
    const auto it = documented.find(name);
    ASSERT_NE(it, documented.end()) << name << " is not in the document's table";
    EXPECT_EQ(it->second.code, listed.code) << name;
    EXPECT_EQ(it->second.members, listed.members) << name;
    // Where the document says a member's kind, it is the bot's.
    for (const auto& [member, kind] : it->second.kinds)
      EXPECT_EQ(kind, listed.kinds.at(member)) << name << "." << member;
  }
}

// What the list itself must hold for the reads and the wire to be one.
TEST(EventList, EachFieldIsReadOnceOrIsOptional) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          using E = EventAt<I>;
          std::vector<int> places;
          Names wire;
          std::vector<int> attributes;
          ForEachField<E>([&](const auto& field) {
            using Value = std::decay_t<decltype(std::declval<E&>().*field.member)>;
            constexpr bool optional = !std::is_same_v<Value, int32_t> && !std::is_same_v<Value, bool> &&
                                      !std::is_same_v<Value, std::string>;
            // A read place of 0 marks a field that the numbered reads leave out; that must hold
            // for the optional fields and for no others.
            EXPECT_EQ(field.read == 0, optional) << E::kKind.name << "." << field.wire;
            if (field.read != 0) places.push_back(field.read);
            wire.emplace_back(field.wire);
            attributes.push_back(field.attribute);
          });
          std::sort(places.begin(), places.end());
          // Once sorted, the places must run 1, 2, 3 without gap or repeat: 1, 1, 3 fails at the
          // second, where 2 is expected, and so does 1, 3.
          for (std::size_t k = 0; k < places.size(); ++k) EXPECT_EQ(places[k], static_cast<int>(k + 1)) << E::kKind.name;
          std::sort(wire.begin(), wire.end());
          // Sorting puts equal names side by side, so finding no equal neighbours means that no
          // wire name is used twice within the event.
          EXPECT_EQ(std::adjacent_find(wire.begin(), wire.end()), wire.end()) << E::kKind.name;
          std::sort(attributes.begin(), attributes.end());
          // Two fields sharing an attribute would overwrite each other's value there.
          EXPECT_EQ(std::adjacent_find(attributes.begin(), attributes.end()), attributes.end()) << E::kKind.name;
        }(),
        ...);
  }(std::make_index_sequence<kWorldEventCount>{});
}

}  // namespace
}  // namespace tarnel

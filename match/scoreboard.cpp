#include "match/scoreboard.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "match/match_watch.h"
#include "match/ports/display_text.h"

namespace tarnel {

void RequestRefresh(Match& match) { match.scoreboardDirty = true; }

void FlushScoreboard(Match& match) {
  if (match.scoreboardDirty) RefreshScoreboard(match);
}

namespace {

void AppendInt(std::string& out, int value) {
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Kills per death; kills alone while there are no deaths.
double Ratio(int16_t kills, int16_t deaths) {
  return deaths > 0 ? static_cast<double>(kills) / deaths : static_cast<double>(kills);
}

void AppendRatio(std::string& out, int16_t kills, int16_t deaths, double ratio) {
  // Whole ratios are the common case and need no floating-point formatting.
  if (deaths <= 0) return AppendInt(out, kills);
  if (kills % deaths == 0) return AppendInt(out, kills / deaths);
  // The others repeat from refresh to refresh: remember the latest texts.
  struct Slot {
    uint32_t key = 0;  // 0: empty (a zero death count never reaches here)
    std::string text;
  };
  static std::array<Slot, 4096> memo;
  const uint32_t key = (static_cast<uint32_t>(static_cast<uint16_t>(kills)) << 16) |
                       static_cast<uint16_t>(deaths);
  Slot& slot = memo[(key * 2654435761u) >> 20];
  if (slot.key != key) {
    slot.key = key;
    slot.text = FormatRatio(ratio);
  }
  out.append(slot.text);
}

// A name comes from anyone in the world: a line break or a broken sequence in
// it must not put the Players column out of step with the other four.
void AppendName(std::string& out, const std::string& name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) {
      out.append(DisplayLine(name));
      return;
    }
  }
  out.append(name);  // plain printable ASCII, the usual case, as it is
}

}  // namespace

void AppendBoardName(std::string& out, const std::string& name) { AppendName(out, name); }

void AppendBoardRatio(std::string& out, int16_t kills, int16_t deaths) {
  AppendRatio(out, kills, deaths, Ratio(kills, deaths));
}

void RefreshScoreboard(Match& match) {
  match.scoreboardDirty = false;
  PlayerTable& table = match.table;
  // Scratch columns kept between refreshes, so a refresh allocates nothing
  // once the board has reached its size.
  static std::string names, kills, deaths, playing, kvd;
  for (std::string* column : {&names, &kills, &deaths, &playing, &kvd}) column->clear();
  // Someone follows the board beyond the console: its rows, copied as written.
  std::vector<BoardRow>* rows = BoardWatched(match) ? &match.boardRows : nullptr;
  std::size_t row_count = 0;
  // Rows left from an unwatched refresh are no base to tell changes from.
  if (rows != nullptr && !match.boardRowsFollowed) rows->clear();
  const bool followed = match.boardRowsFollowed;
  const std::size_t rows_before = rows != nullptr ? rows->size() : 0;
  match.boardRowsChanged.clear();
  // Only touched rows can hold a name; they are kept in session order.
  for (int32_t s : table.Touched()) {
    const std::string& name = table.Name(s);
    if (name.empty()) continue;
    const int16_t k = table.Kills(s);
    const int16_t d = table.Deaths(s);
    // From the counts of now, so a ratio never outlives New Game.
    const double ratio = Ratio(k, d);
    table.SetRatio(s, ratio);
    names.append("\r\n");
    const std::size_t name_at = names.size();
    AppendName(names, name);
    kills.append("\r\n");
    AppendInt(kills, k);
    deaths.append("\r\n");
    AppendInt(deaths, d);
    const bool in_play = table.InPlay(s);
    playing.append(in_play ? "\r\nOn" : "\r\nOff");
    kvd.append("\r\n");
    const std::size_t ratio_at = kvd.size();
    AppendRatio(kvd, k, d, ratio);
    if (rows != nullptr) {
      if (row_count == rows->size()) rows->emplace_back();
      BoardRow& row = (*rows)[row_count];
      const std::string_view new_name(names.data() + name_at, names.size() - name_at);
      const std::string_view new_ratio(kvd.data() + ratio_at, kvd.size() - ratio_at);
      // Most rows are as the last refresh left them: only the others are written.
      if (row.session != s || row.kills != k || row.deaths != d || row.inPlay != in_play ||
          row.name != new_name || row.ratio != new_ratio) {
        row.session = s;
        row.name.assign(new_name);
        row.kills = k;
        row.deaths = d;
        row.ratio.assign(new_ratio);
        row.inPlay = in_play;
        match.boardRowsChanged.push_back(row_count);
      }
      ++row_count;
    }
  }
  match.boardRowsFollowed = rows != nullptr;
  if (rows != nullptr) {
    match.boardRowsReshaped = !followed || row_count != rows_before;
    rows->resize(row_count);
    match.boardRowsFresh = true;
  }
  ConsoleView& view = match.view;
  view.SetText(Box::Names, names);
  view.SetText(Box::Score, kills);
  view.SetText(Box::Deaths, deaths);
  view.SetText(Box::Playing, playing);
  view.SetText(Box::KVD, kvd);
}

void BuildStandings(Match& match) {
  const PlayerTable& table = match.table;
  std::string standings;
  for (int32_t s : table.Touched()) {
    const int16_t k = table.Kills(s);
    if (table.Deaths(s) > 0 || k != 0) {
      standings.append(table.Name(s)).append(": ");
      AppendInt(standings, k);
      standings.append(", ");
    }
  }
  match.state.standings = std::move(standings);
}

void AnnounceStandings(Match& match) {
  BuildStandings(match);
  match.sdk.Say("The scores are: " + match.state.standings);
}

std::string FormatRatio(double ratio) {
  // to_chars ignores the C locale that the toolkit sets, so the point stays a point.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, ratio, std::chars_format::general, 15);
  std::string text(buffer, result.ptr);
  for (char& c : text)
    if (c == 'e') c = 'E';
  return text;
}

}  // namespace tarnel

// The baseline every scoreboard figure is held against: the board as the
// first programs built it, every one of the 99,001 slots visited and every
// ratio formatted afresh at every refresh.
#pragma once

#include <charconv>
#include <string>

#include "match/match.h"
#include "match/scoreboard.h"

namespace tarnel::bench {

inline void AppendDecimal(std::string& out, int value) {
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

inline void LiteralWalkRefresh(Match& match) {
  match.scoreboardDirty = false;
  PlayerTable& table = match.table;
  static std::string names, kills, deaths, playing, kvd;
  for (std::string* column : {&names, &kills, &deaths, &playing, &kvd}) column->clear();
  for (int32_t s = kFirstSession; s <= kLastSession; ++s) {
    const std::string& name = table.Name(s);
    if (name.empty()) continue;
    const int16_t k = table.Kills(s);
    const int16_t d = table.Deaths(s);
    const double ratio = d > 0 ? static_cast<double>(k) / d : static_cast<double>(k);
    table.SetRatio(s, ratio);
    names.append("\r\n").append(name);
    kills.append("\r\n");
    AppendDecimal(kills, k);
    deaths.append("\r\n");
    AppendDecimal(deaths, d);
    playing.append(table.InPlay(s) ? "\r\nOn" : "\r\nOff");
    kvd.append("\r\n");
    if (d <= 0)
      AppendDecimal(kvd, k);
    else if (k % d == 0)
      AppendDecimal(kvd, k / d);
    else
      kvd.append(FormatRatio(ratio));
  }
  match.view.SetText(Box::Names, names);
  match.view.SetText(Box::Score, kills);
  match.view.SetText(Box::Deaths, deaths);
  match.view.SetText(Box::Playing, playing);
  match.view.SetText(Box::KVD, kvd);
}

}  // namespace tarnel::bench

// The league for spreadsheets, as /league.csv serves it: one row per player
// of each match, under one header line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/league/league_store.h"

namespace tarnel::league {

// One cell: a text a spreadsheet would take for a formula (starting with
// =, +, -, @, a tab or a CR) gets a leading apostrophe; one holding a comma,
// a quote or a line end is quoted, its quotes doubled.
std::string CsvCell(std::string_view text);
// The header and the matches' rows, CR LF after each line; names in their
// display form, times as "2026-12-22 03:30:00" in UTC.
std::string LeagueCsv(const std::vector<StoredMatch>& matches);

}  // namespace tarnel::league

/*
 * Turns stored matches into CSV text. LeagueCsv walks the matches and the players of each, and
 * AddRow passes each cell through CsvCell, so the header and the data rows are escaped alike.
 */
#include "host/league/league_csv.h"

#include "host/league/league_json.h"
#include "match/match_record.h"
#include "match/ports/display_text.h"

namespace tarnel::league {
namespace {

// A negative time means none was set and leaves the cell empty; otherwise 19 characters are kept,
// the length of 2026-12-22 03:30:00.
std::string Time(int64_t ms) { return ms < 0 ? std::string() : ShownTime(ms).substr(0, 19); }

void AddRow(std::string& out, const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += CsvCell(cells[i]);
  }
  out += "\r\n";
}

}  // namespace

std::string CsvCell(std::string_view text) {
  std::string cell;
  // The apostrophe goes in before the quoting test, so =A1,B1 ends up as "'=A1,B1", with the
  // apostrophe inside the quotes.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
    cell.push_back('\'');
  cell.append(text);
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string LeagueCsv(const std::vector<StoredMatch>& matches) {
  std::string out;
  AddRow(out, {"arena", "match", "program", "world", "state", "start_utc", "end_utc", "ending",
               "player", "kills", "deaths", "kvd"});
  // A match without players adds no row.
  for (const StoredMatch& m : matches)
    for (const PlayerFigures& p : m.players)
      AddRow(out, {DisplayLine(m.arena), std::to_string(m.id), m.program, DisplayLine(m.row.world),
                   m.row.state, Time(m.row.startMs), Time(m.row.endMs), m.row.ending,
                   DisplayLine(p.name), std::to_string(p.kills), std::to_string(p.deaths),
                   CareerRatio(p.kills, p.deaths)});
  return out;
}

}  // namespace tarnel::league

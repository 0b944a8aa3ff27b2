// The league's CSV as a spreadsheet would take it: no cell read as a
// formula, every cell whole whatever it holds, names shown as the board
// shows them.
#include "host/league/league_csv.h"

#include <gtest/gtest.h>

namespace tarnel::league {
namespace {

TEST(LeagueCsv, CellsAreNeverFormulasAndAlwaysWhole) {
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"Ann", "Ann"},
      {"", ""},
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1+1", "'+1+1"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1", "'\t=1"},
      {"\r=1", "\"'\r=1\""},
      {"a=b", "a=b"},  // only the first character makes a formula
      {"Ann, Bob", "\"Ann, Bob\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"'quoted", "'quoted"},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvCell(c.in), c.out) << c.in;
}

TEST(LeagueCsv, OneHeaderThenARowPerPlayerInDisplayForm) {
  StoredMatch m;
  m.id = 7;
  m.arena = "north, \"east\"";
  m.program = "tarnelzone";
  m.row.world = "tarnel";
  m.row.state = "ended";
  m.row.startMs = 1767225600000;  // 2026-01-01 00:00:00 UTC
  m.row.endMs = 1767225661500;
  m.row.ending = "frag limit";
  m.players = {{"\xE2\x80\xAE" "ecila", 3, 0, false}, {"=cmd|' /C calc'!A0", 0, 3, false},
               {"line\nbreak", 1, 2, false}};
  EXPECT_EQ(LeagueCsv({m}),
            "arena,match,program,world,state,start_utc,end_utc,ending,player,kills,deaths,kvd\r\n"
            "\"north, \"\"east\"\"\",7,tarnelzone,tarnel,ended,2026-01-01 00:00:00,2026-01-01 00:01:01,"
            "frag limit,\xEF\xBF\xBD" "ecila,3,0,3\r\n"
            "\"north, \"\"east\"\"\",7,tarnelzone,tarnel,ended,2026-01-01 00:00:00,2026-01-01 00:01:01,"
            "frag limit,'=cmd|' /C calc'!A0,0,3,0\r\n"
            "\"north, \"\"east\"\"\",7,tarnelzone,tarnel,ended,2026-01-01 00:00:00,2026-01-01 00:01:01,"
            "frag limit,line\xE2\x90\x8A" "break,1,2,0.5\r\n");
  EXPECT_EQ(LeagueCsv({}),
            "arena,match,program,world,state,start_utc,end_utc,ending,player,kills,deaths,kvd\r\n");
}

}  // namespace
}  // namespace tarnel::league

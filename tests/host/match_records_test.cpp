// The matchRecords file: one line per ended match, appended; a file that
// cannot be written is told once and the matches go on.
#include "host/match_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rules/editions.h"
#include "tests/support/match_world.h"

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty list, and a final line break adds no empty line at
// the end.
std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each test has its own temporary directory. The match world is declared before the records, so it
// outlives the object that was built on its match and clock.
class MatchRecordsTest : public ::testing::Test {
 protected:
  MatchRecordsTest() {
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer and not a
    // literal.
    std::string pattern = (fs::temp_directory_path() / "tarnel-records-XXXXXX").string();
    dir = mkdtemp(pattern.data());
  }
  ~MatchRecordsTest() override { fs::remove_all(dir); }

  // May be called again with another path. The old watcher is taken off the host first, because
  // the assignment destroys it and the host would be left with a dangling pointer.
  void Keep(const std::string& path) {
    if (records) w.host.RemoveWatcher(records.get());
    records = std::make_unique<MatchRecords>(w.match(), path, w.clock,
                                             [this](const std::string& l) { told.push_back(l); });
    w.host.AddWatcher(records.get());
  }
  // Runs before the fixture's destructor, so the host lets go of the watcher while it still
  // exists.
  void TearDown() override {
    if (records) w.host.RemoveWatcher(records.get());
  }

  fs::path dir;
  MatchWorld w{MakeZoneMode()};
  std::unique_ptr<MatchRecords> records;
  std::vector<std::string> told;
};

// The file starts with a line of its own, which must survive to show that records are appended.
// With a frag limit of 1, Ann's single click on Bob ends the first match; the second is ended by
// command.
TEST_F(MatchRecordsTest, EachEndedMatchAppendsOneLine) {
  const fs::path file = dir / "matches.jsonl";
  { std::ofstream(file) << "{\"kept\":true}\n"; }
  Keep(file.string());
  w.Player(1000, "Ann");
  w.Player(1001, "Bob \"B\"");
  w.view.SetText(Box::Frag, "1");
  w.GoLive();
  w.clock.Advance(2000);
  w.world.Raise(WorldEvent::AvatarClick, {{attr::kAvatarSession, 1000}, {attr::kClickedSession, 1001}});
  w.host.PumpNow();
  w.GoLive();
  w.host.EndGame();

  const std::vector<std::string> lines = Lines(file);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "{\"kept\":true}");
  // The start is taken when the match is started, not when play begins: it reads zero, and the end
  // reads seven seconds although the test advances the clock by two. The other five pass inside
  // the helper calls. The quotes in Bob's name must come out escaped, and the ratio is a string.
  EXPECT_EQ(lines[1],
            "{\"program\":\"tarnelzone\",\"world\":\"\",\"start\":\"1970-01-01T00:00:00.000Z\","
            "\"end\":\"1970-01-01T00:00:07.000Z\",\"ending\":\"frag limit\","
            "\"announcement\":\"Game Over. Ann has won the match.\","
            "\"limit\":{\"kind\":\"frags\",\"value\":1},\"players\":["
            "{\"name\":\"Ann\",\"kills\":1,\"deaths\":0,\"ratio\":\"1\"},"
            "{\"name\":\"Bob \\\"B\\\"\",\"kills\":0,\"deaths\":1,\"ratio\":\"0\"}]}");
  EXPECT_NE(lines[2].find("\"ending\":\"end game\""), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("\"start\":\"1970-01-01T00:00:07.000Z\""), std::string::npos) << lines[2];
  EXPECT_TRUE(told.empty());
}

// The arena, when one is named, follows the world; without one the line is
// what it always was.
TEST(MatchRecordLine, CarriesTheArenaOnlyWhenNamed) {
  MatchRecord record;
  record.program = "tarnelzone";
  record.world = "tarnel";
  for (const char* arena : {"", "north"}) {
    record.arena = arena;
    const std::string line = RecordLine(record);
    const std::string head = std::string("{\"program\":\"tarnelzone\",\"world\":\"tarnel\",") +
                             (*arena ? "\"arena\":\"north\"," : "") + "\"start\":";
    // Only the beginning is compared, up to the start key, which pins the arena's place without
    // fixing the fields after it.
    EXPECT_EQ(line.substr(0, head.size()), head) << line;
  }
}

// The parent directory does not exist and is not created, so each of the three matches fails to be
// written. One message is expected, and the last score line must still reach the world.
TEST_F(MatchRecordsTest, AFileThatCannotBeWrittenIsToldOnceAndTheMatchesGoOn) {
  const fs::path file = dir / "missing" / "matches.jsonl";
  Keep(file.string());
  for (int i = 0; i < 3; ++i) {
    w.GoLive();
    w.host.EndGame();
    EXPECT_EQ(w.match().phase, MatchPhase::Over);
  }
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "Match record not written to " + file.string() +
                         ": No such file or directory. Further failures are not told.");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(w.TakeSent().back(), SayAt(w.clock.NowMs(), "The scores are: "));
}

// What is not a regular file is refused at once, never waited on: a FIFO
// with nobody reading, one with a reader, a directory, a device.
TEST_F(MatchRecordsTest, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  // Opening a FIFO for writing blocks until someone reads it, so this one catches a plain open.
  // The second has a reader, where an open would succeed and only a check of the file type can
  // refuse it.
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path read_fifo = dir / "read-fifo";
  ASSERT_EQ(mkfifo(read_fifo.c_str(), 0600), 0);
  // Without O_NONBLOCK this open would itself wait for a writer that never comes.
  const int reader = open(read_fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  struct Case {
    fs::path path;
    std::string reason;
  };
  const Case cases[] = {
      {fifo, "a FIFO, not a regular file"},
      {read_fifo, "a FIFO, not a regular file"},
      {dir, "a directory, not a regular file"},
      {"/dev/null", "a device, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    told.clear();
    // A new records object per case starts with its failure untold, so each path must produce its
    // own message.
    Keep(c.path.string());
    // A blocking open would hang here for good; the test's own time limit tells.
    for (int i = 0; i < 2; ++i) {
      w.GoLive();
      w.host.EndGame();
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "Match record not written to " + c.path.string() + ": " + c.reason +
                           ". Further failures are not told.");
  }
  char byte;
  // Read gives 0 when no writer has the FIFO open and -1 when one does but has sent nothing; both
  // mean that no byte arrived.
  EXPECT_LE(read(reader, &byte, 1), 0);  // nothing went into the FIFO
  close(reader);
}

}  // namespace
}  // namespace tarnel::testing

#include "host/qt/settings_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/qt/console_window.h"
#include "host/qt/console_program.h"
#include "host/virtual_clock.h"
#include "host/world/sandbox_world.h"
#include "rules/editions.h"

namespace tarnel {
namespace {

// GoogleTest builds a new fixture for each test, and QTemporaryDir deletes its directory when
// destroyed, so no file outlives its test or is seen by another.
class SettingsFileTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir.filePath(name).toStdString(); }
  std::string Write(const char* name, const std::string& text) const {
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete before its path is returned. Binary mode keeps CR LF, NUL and broken UTF-8
    // bytes exactly as the case spells them.
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }
  QTemporaryDir dir;
};

using Values = std::vector<std::pair<std::string, std::string>>;

// The defaults with the given values applied.
Settings With(const Values& values) {
  Settings s;
  // ApplySetting must accept each pair: a mistyped name in a case would otherwise leave the
  // default in the expected settings and blur what the test compares.
  for (const auto& [name, text] : values) EXPECT_TRUE(ApplySetting(s, name, text)) << name;
  return s;
}

void ExpectSettings(const Settings& s, const Settings& e, const std::string& what) {
  EXPECT_EQ(s.universeHost, e.universeHost) << what;
  EXPECT_EQ(s.safeAreaExitCode, e.safeAreaExitCode) << what;
  EXPECT_EQ(s.safeAreaEntryCode, e.safeAreaEntryCode) << what;
  EXPECT_EQ(s.practicePlayers, e.practicePlayers) << what;
  EXPECT_EQ(s.practiceSeed, e.practiceSeed) << what;
  EXPECT_EQ(s.scoreboardHosts, e.scoreboardHosts) << what;
  EXPECT_EQ(s.webhook, e.webhook) << what;
  EXPECT_EQ(s.webhookFrags, e.webhookFrags) << what;
  EXPECT_EQ(s.webhookFormat, e.webhookFormat) << what;
  EXPECT_EQ(s.teams, e.teams) << what;
  EXPECT_EQ(s.friendlyFire, e.friendlyFire) << what;
  EXPECT_EQ(s.readyUp, e.readyUp) << what;
}

// What cannot be read keeps its default and is told in one note; what can be
// read is used. An unreadable code stays unset, so it matches no object, not
// even one with an empty text.
TEST_F(SettingsFileTest, WhatCannotBeReadKeepsItsDefaultAndIsTold) {
  struct Case {
    const char* what;
    std::string text;
    Values settings;
    std::vector<std::string> notes;  // each with {} for the file's path
  };
  const Case cases[] = {
      {"readable", "[General]\nuniverseHost=example.org\nsafeAreaExitCode=out\n"
                   "safeAreaEntryCode=\npracticePlayers=3\n",
       {{"universeHost", "example.org"}, {"safeAreaExitCode", "out"}, {"safeAreaEntryCode", ""},
        {"practicePlayers", "3"}},
       {}},
      {"byte order mark, CR LF", "\xEF\xBB\xBF[General]\r\nuniverseHost=example.org\r\n",
       {{"universeHost", "example.org"}}, {}},
      {"invalid code", "[General]\nuniverseHost=example.org\nsafeAreaExitCode=@Invalid()\n",
       {{"universeHost", "example.org"}},
       {"Setting safeAreaExitCode holds an invalid value, not a text: it stays unset and "
        "matches no object."}},
      {"code that is a list", "safeAreaEntryCode=a, b\npracticePlayers=4\n",
       {{"practicePlayers", "4"}},
       {"Setting safeAreaEntryCode holds a list (a comma outside double quotes), not a text: "
        "it stays unset and matches no object."}},
      {"number out of range", "practicePlayers=10001\nuniverseHost=h\n", {{"universeHost", "h"}},
       {"Setting practicePlayers holds \"10001\", not a whole number from 0 to 10000: it "
        "keeps its default, 12."}},
      {"page host names", "scoreboardHosts=scores.example.com  tv.example:8443 [::1]:80\n",
       {{"scoreboardHosts", "scores.example.com tv.example:8443 [::1]:80"}}, {}},
      {"page host name that is no name", "scoreboardHosts=ok.example evil/x\n", {},
       {"Setting scoreboardHosts holds \"ok.example evil/x\", not host names (name or "
        "name:port) separated by spaces: no further name is admitted."}},
      // The webhook's address is never quoted back, whatever it holds.
      {"webhook", "webhook=\"https://u:SECRET@hooks.example/x?k=SECRET\"\nwebhookFrags=on\n"
                  "webhookFormat=content\n",
       {{"webhook", "https://u:SECRET@hooks.example/x?k=SECRET"}, {"webhookFrags", "on"},
        {"webhookFormat", "content"}},
       {}},
      {"webhook words", "webhook=x\nwebhookFrags=yes\nwebhookFormat=markdown\n", {{"webhook", "x"}},
       {"Setting webhookFormat holds \"markdown\", not json, text or content: it keeps its "
        "default, json.",
        "Setting webhookFrags holds \"yes\", not on or off: it stays off."}},
      {"teams and a ready check", "teams=Red  Blue Green\nfriendlyFire=on\nreadyUp=on\n",
       {{"teams", "Red Blue Green"}, {"friendlyFire", "on"}, {"readyUp", "on"}}, {}},
      {"one team", "teams=Red\nreadyUp=yes\n", {},
       {"Setting readyUp holds \"yes\", not on or off: it stays off.",
        "Setting teams holds \"Red\", not two to four different team names separated by blanks: "
        "teams stay off."}},
      {"a team twice whatever its case", "teams=Red red\n", {},
       {"Setting teams holds \"Red red\", not two to four different team names separated by "
        "blanks: teams stay off."}},
      {"five teams", "teams=A B C D E\n", {},
       {"Setting teams holds \"A B C D E\", not two to four different team names separated by "
        "blanks: teams stay off."}},
      {"a setting under another group", "[Other]\nuniverseHost=h\n", {},
       {"Setting \"Other/universeHost\" is unknown and is ignored. Did you mean universeHost "
        "under [General]?"}},
      {"misspelt name", "botPaswordFile=/etc/tarnel/pw\n", {},
       {"Setting \"botPaswordFile\" is unknown and is ignored. Did you mean botPasswordFile?"}},
      {"name in another case, letters swapped", "BotNmae=Ref\n", {},
       {"Setting \"BotNmae\" is unknown and is ignored. Did you mean botName?"}},
      {"short name one letter off", "arna=north\n", {},
       {"Setting \"arna\" is unknown and is ignored. Did you mean arena?"}},
      {"nothing close", "colour=red\nleag=x\n", {},
       {"Setting \"colour\" is unknown and is ignored.",
        "Setting \"leag\" is unknown and is ignored."}},
      {"broken group header", "[General\nuniverseHost=h\n", {},
       {"Settings file {} line 1, \"[General\", is neither a [group] nor a name=value line: "
        "every setting keeps its default."}},
      {"binary junk", std::string("universeHost=h\n\x7F" "ELF\x02\x01\x00\xFF\xFE", 24), {},
       {"Settings file {} line 2 is not text (a NUL byte or broken UTF-8): every setting "
        "keeps its default."}},
  };
  for (const Case& c : cases) {
    const std::string path = Write("tarnel.conf", c.text);
    const SettingsRead read = ReadSettingsFile(path);
    ExpectSettings(read.settings, With(c.settings), c.what);
    std::vector<std::string> notes;
    for (std::string note : c.notes) {
      if (const auto at = note.find("{}"); at != std::string::npos) note.replace(at, 2, path);
      notes.push_back(note);
    }
    EXPECT_EQ(read.notes, notes) << c.what;
  }
}

TEST_F(SettingsFileTest, NoFileIsNoProblemAndADirectoryIsTold) {
  const SettingsRead missing = ReadSettingsFile(Path("none.conf"));
  ExpectSettings(missing.settings, Settings{}, "missing");
  EXPECT_TRUE(missing.notes.empty());

  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.conf")));
  const SettingsRead folder = ReadSettingsFile(Path("folder.conf"));
  ExpectSettings(folder.settings, Settings{}, "directory");
  EXPECT_EQ(folder.notes, std::vector<std::string>{"Settings file " + Path("folder.conf") +
                                                   " is a directory, not a regular file: every "
                                                   "setting keeps its default."});
}

// Nobody writes to the FIFO: opened for reading, it would wait for ever.
TEST_F(SettingsFileTest, AFifoIsNeverOpened) {
  const std::string path = Path("fifo.conf");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // The read runs on its own thread so that the test can limit its wait; called directly, a read
  // that blocks would hang the whole test run.
  auto read = std::async(std::launch::async, [&] { return ReadSettingsFile(path); });
  if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // A writer that comes and goes lets the waiting reader go.
    close(open(path.c_str(), O_WRONLY | O_NONBLOCK));
    // The reader must have finished before FAIL returns from the test: its lambda refers to the
    // local path, and the destructor of a future from std::async would itself block until the
    // thread ends.
    read.wait();
    FAIL() << "reading the settings waited on a FIFO";
  }
  const SettingsRead got = read.get();
  ExpectSettings(got.settings, Settings{}, "fifo");
  EXPECT_EQ(got.notes, std::vector<std::string>{"Settings file " + path +
                                                " is a FIFO, not a regular file: every setting "
                                                "keeps its default."});
}

// The operator reads the notes once, in the chat history, when the window
// opens; the world hears nothing of them.
TEST_F(SettingsFileTest, NotesAreToldOnceInTheChatHistory) {
  const SettingsRead read = ReadSettingsFile(
      Write("tarnel.conf", "safeAreaExitCode=@Invalid()\npracticePlayers=many\n"));
  ASSERT_EQ(read.notes.size(), 2u);
  VirtualClock clock;
  SandboxWorld world(clock);
  std::vector<std::string> sent;
  world.SetRecorder([&](const SdkCall& call) {
    if (!call.isRead) sent.push_back(call.rendered);
  });
  ConsoleProgram program(world, clock, MakeZoneMode(), read.settings, read.notes);
  EXPECT_EQ(program.window().model().Text(Box::ChatF), read.notes[1]);
  EXPECT_EQ(program.window().model().Text(Box::Chat), read.notes[0] + "\r\n\r\n");
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(program.host().settings().safeAreaExitCode.has_value());
}

}  // namespace
}  // namespace tarnel

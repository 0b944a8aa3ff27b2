// The log-in without a dialog: the password file as ssh treats a key, a
// password in the settings file refused, and the entries checked as the
// dialog checks them.
#include "host/service_login.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "host/bot_host.h"
#include "host/settings.h"
#include "host/virtual_clock.h"
#include "host/world/sandbox_world.h"
#include "rules/editions.h"
#include "tests/support/fakes.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// The tests write this password into files and settings, then search refusals and notes for it, so
// it must not be a piece of any expected message. It has no line ending of its own; a case that
// needs one adds it.
constexpr const char* kSecret = "s3cret-pw";

// googletest builds a new fixture object for each test, so every test works in a directory of its
// own and leaves nothing behind for the next.
class PasswordFile : public ::testing::Test {
 protected:
  PasswordFile() {
    // An array, not a pointer to the literal: mkdtemp writes the unique name over the six X's in
    // place. The directory's name is then copied to dir, which outlives the array.
    char name[] = "/tmp/tarnel-password-XXXXXX";
    dir = mkdtemp(name);
  }
  ~PasswordFile() override { fs::remove_all(dir); }
  std::string Write(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = dir + "/" + name;
    // The temporary stream ends with this statement, so the text is flushed and the file closed
    // before its mode changes.
    std::ofstream(path, std::ios::binary) << text;
    // The mode is set by chmod because the mode of a newly created file is cut by the umask: under
    // 022 a wanted 0620 would come out as 0600, and the group-write case would test nothing.
    chmod(path.c_str(), mode);
    return path;
  }
  std::string dir;
};

TEST_F(PasswordFile, IsUsedOnlyWhenPrivateAndPlain) {
  struct Case {
    const char* what;
    std::string text;
    mode_t mode;
    // An empty string is not the same as nothing here: the "empty" case expects the file to be
    // accepted, with an empty password.
    std::optional<std::string> password;  // nothing: refused
    const char* because = "";
  };
  // One byte over the limit, all on one line and in a private file, so its size is the one reason
  // left to refuse it.
  const std::string big(kPasswordFileLimit + 1, 'x');
  // Each refused mode opens the file to somebody other than its owner: 0640 lets the group read,
  // 0604 lets others read, 0620 lets the group write. 0400 has no such bit and is accepted
  // although it differs from 0600.
  const Case cases[] = {
      {"private", kSecret, 0600, kSecret},
      {"read-only", std::string(kSecret) + "\n", 0400, kSecret},
      {"CR LF", std::string(kSecret) + "\r\n", 0600, kSecret},
      {"empty", "", 0600, ""},
      {"0644", kSecret, 0644, std::nullopt, "may be read or written by group or others (mode 0644)"},
      {"0640", kSecret, 0640, std::nullopt, "(mode 0640)"},
      {"0604", kSecret, 0604, std::nullopt, "(mode 0604)"},
      {"0620", kSecret, 0620, std::nullopt, "(mode 0620)"},
      {"two lines", std::string(kSecret) + "\nmore\n", 0600, std::nullopt,
       "holds more than one line"},
      {"too large", big, 0600, std::nullopt, "is larger than 4 KiB"},
  };
  for (const Case& c : cases) {
    const PasswordRead read = ReadPasswordFile(Write("pw", c.text, c.mode));
    // This asks whether a password is expected at all, not whether it has characters, so the
    // "empty" case takes this branch.
    if (c.password) {
      EXPECT_FALSE(read.refusal) << c.what << ": " << read.refusal.value_or("");
      EXPECT_EQ(read.password, *c.password) << c.what;
    } else {
      // The lines below dereference the refusal, so the test has to stop here when there is none.
      ASSERT_TRUE(read.refusal) << c.what;
      EXPECT_NE(read.refusal->find(c.because), std::string::npos) << *read.refusal;
      EXPECT_NE(read.refusal->find("it is not used"), std::string::npos) << *read.refusal;
      EXPECT_EQ(read.refusal->find(kSecret), std::string::npos) << "never quoted";
      // A refusal comes with an empty password, so a caller that overlooked the refusal would
      // still hold nothing to log in with.
      EXPECT_EQ(read.password, "");
    }
  }
}

TEST_F(PasswordFile, AnythingButARegularFileOfItsOwnerIsRefusedWithoutWaiting) {
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string other = Write("other", kSecret, 0600);
  // Only root can give a file away, so the foreign-owner case runs for root alone. Root may read
  // the file whatever its mode, so the refusal has to come from a check of the owner, not from a
  // failed open.
  const bool root = geteuid() == 0;
  if (root) ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
  struct Case {
    std::string path;
    const char* because;
  };
  std::vector<Case> cases = {{fifo, "is a FIFO, not a regular file"},
                             {dir, "is a directory, not a regular file"},
                             {dir + "/missing", "cannot be opened (No such file or directory)"}};
  if (root) cases.push_back({other, "belongs to another user (uid 65534)"});
  for (const Case& c : cases) {
    // A FIFO with no writer would hold a blocking open for ever.
    const PasswordRead read = ReadPasswordFile(c.path);
    ASSERT_TRUE(read.refusal) << c.path;
    // The whole sentence is compared, so path, reason and ending are all fixed, as in "Password
    // file DIR/fifo is a FIFO, not a regular file: it is not used."
    EXPECT_EQ(*read.refusal, "Password file " + c.path + " " + c.because + ": it is not used.");
  }
}

TEST_F(PasswordFile, TheFileWinsOverTheEnvironmentAndTheEntriesAreTheSettings) {
  Settings s;
  s.botCitizen = "318";
  s.botName = "Ref";
  s.botWorld = "Arena";
  // The order is NS, WE, Alt, Rotation. Four different values make a swapped pair show up in the
  // checks below.
  s.botPosition = {"1", "-2.5", "3", "270"};
  s.botAvatar = "12";
  // A null second argument stands for an unset variable; with no password file named either, the
  // password is empty.
  ServiceLogin none = LoginFromSettings(s, nullptr);
  EXPECT_EQ(none.entries.password, "");
  ServiceLogin env = LoginFromSettings(s, "from-env");
  EXPECT_EQ(env.entries.password, "from-env");
  EXPECT_EQ(env.entries.citizen, "318");
  EXPECT_EQ(env.entries.botName, "Ref");
  EXPECT_EQ(env.entries.world, "Arena");
  EXPECT_EQ(env.entries.ns, "1");
  EXPECT_EQ(env.entries.we, "-2.5");
  EXPECT_EQ(env.entries.alt, "3");
  EXPECT_EQ(env.entries.rotation, "270");
  EXPECT_EQ(env.entries.avatar, "12");
  s.botPasswordFile = Write("pw", kSecret, 0600);
  EXPECT_EQ(LoginFromSettings(s, "from-env").entries.password, kSecret);
  // The content stays the same and only the mode loosens. The variable is still passed below, so
  // the empty password shows that a refused file does not fall back to the environment.
  chmod(s.botPasswordFile->c_str(), 0644);
  ServiceLogin loose = LoginFromSettings(s, "from-env");
  ASSERT_TRUE(loose.refusal);
  EXPECT_EQ(loose.entries.password, "") << "a refused file leaves no password behind";
}

// A password is never taken from the settings file, under any name that
// says it is one; its value is never repeated.
// What /proc/PID/environ shows of a process.
std::string EnvironOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/environ", std::ios::binary);
  // The entries in environ are separated by NUL bytes. Reading by iterators into a std::string
  // keeps them, so a later find sees past the first variable.
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Taken in a process started with the variable (only then do its bytes lie
// in the environment's own block): the value comes back once, and neither
// the process itself nor a reader of /proc finds it afterwards.
TEST(PasswordVariable, ItsBytesAreWipedWhereTheEnvironmentHoldsThem) {
  constexpr const char* kValue = "env-pass-7Qx!";
  // This body runs in two processes. The parent lacks the marker and goes on to the fork; the
  // child is started with it, makes the checks and returns, which also keeps it from forking
  // again.
  if (std::getenv("TARNEL_TEST_TAKE") != nullptr) {
    ASSERT_NE(EnvironOf("self").find(kValue), std::string::npos) << "the child was started with it";
    EXPECT_EQ(TakePasswordVariable(), std::optional<std::string>(kValue));
    EXPECT_EQ(std::getenv(kPasswordVariable), nullptr);
    EXPECT_EQ(TakePasswordVariable(), std::nullopt) << "taken once";
    // The block is read afresh. Removing a variable with unsetenv alone only drops the pointer to
    // it, and its bytes would still show here.
    const std::string after = EnvironOf("self");
    EXPECT_EQ(after.find(kValue), std::string::npos);
    // This also proves that the second read worked: an empty result would pass the check above.
    EXPECT_NE(after.find("TARNEL_TEST_TAKE=1"), std::string::npos) << "the rest is left alone";
    return;
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string variable = std::string(kPasswordVariable) + "=" + kValue;
    // The filter keeps the child to this one suite; without it the child would run every test in
    // the program.
    char* argv[] = {const_cast<char*>("service_login_test"),
                    const_cast<char*>("--gtest_filter=PasswordVariable.*"), nullptr};
    // This replaces the whole environment, so the child starts with just the marker and the
    // password.
    char* envp[] = {const_cast<char*>("TARNEL_TEST_TAKE=1"), const_cast<char*>(variable.c_str()), nullptr};
    // /proc/self/exe is the running test program itself. execve returns only when it fails.
    execve("/proc/self/exe", argv, envp);
    // _exit leaves without flushing output buffers copied from the parent, and the non-zero status
    // makes the parent's check fail.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's checks failed: " << status;
}

TEST(SettingsPassword, IsRefusedUnderEveryNameThatSaysSo) {
  struct Case {
    const char* name;
    bool refused;
  };
  // Letter case does not matter, and shortened forms count too. botPasswordFile and
  // operatorPasswordHash contain the word but hold no password, so a plain search for "password"
  // would refuse too much.
  const Case cases[] = {{"botPassword", true},      {"password", true},
                        {"BOTPASSWORD", true},      {"privilegePassword", true},
                        {"botPasswd", true},        {"botPPW", true},
                        {"botPasswordFile", false}, {"operatorPasswordHash", false},
                        {"botName", false}};
  for (const Case& c : cases) {
    const SettingsRead read = ReadStoredSettings({{c.name, kSecret, ""}});
    EXPECT_EQ(read.passwordRefused, c.refused) << c.name;
    for (const std::string& note : read.notes)
      EXPECT_EQ(note.find(kSecret), std::string::npos) << note;
    // The number of notes is fixed only for a refused name; for the others the loop above just
    // makes sure that no note repeats the value.
    if (c.refused) {
      ASSERT_EQ(read.notes.size(), 1u);
      EXPECT_EQ(read.notes[0], "Setting \"" + std::string(c.name) +
                                   "\" is refused: a password never belongs in the settings file. "
                                   "Put it alone in a file only its owner can read (chmod 600) and "
                                   "name that file with botPasswordFile, or set "
                                   "TARNEL_BOT_PASSWORD.");
    }
  }
}

TEST(SettingsLogin, TheNewKeysReadAndRefuseAsTheOthersDo) {
  // Doubled blanks, a tab and blanks at either end separate values without making empty ones: "0
  // 0.5  0\t270" gives four parts.
  const SettingsRead read = ReadStoredSettings({{"botPosition", "0 0.5  0\t270", ""},
                                                {"operators", " alice  bob ", ""},
                                                {"botCitizen", "318", ""}});
  EXPECT_TRUE(read.notes.empty());
  EXPECT_EQ(read.settings.botPosition, (std::vector<std::string>{"0", "0.5", "0", "270"}));
  EXPECT_EQ(read.settings.operators, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(read.settings.botCitizen, "318");
  // Three numbers instead of four: the note quotes the text, and the default stays.
  const SettingsRead bad = ReadStoredSettings({{"botPosition", "0 0.5 0", ""}});
  ASSERT_EQ(bad.notes.size(), 1u);
  EXPECT_EQ(bad.notes[0],
            "Setting botPosition holds \"0 0.5 0\", not four numbers, NS WE Alt Rotation, "
            "separated by blanks: it keeps its default, \"0 0 0 0\".");
}

// The settings' entries meet the dialog's own checks and notices, and a
// refused entry touches no world.
TEST(SettingsLogin, EntriesAreRefusedWithTheDialogsNotices) {
  struct Case {
    const char* citizen;
    std::vector<std::string> position;
    const char* avatar;
  };
  // Each case spoils one entry: the citizen number, then the second coordinate, then the avatar.
  const Case cases[] = {{"abc", {"0", "0", "0", "0"}, ""},
                        {"318", {"0", "x", "0", "0"}, ""},
                        {"318", {"0", "0", "0", "0"}, "eight"}};
  for (const Case& c : cases) {
    VirtualClock clock;
    SandboxWorld world(clock);
    int calls = 0;
    world.SetRecorder([&](const SdkCall&) { ++calls; });
    testing::FakeView view;
    Settings s;
    s.botCitizen = c.citizen;
    s.botPosition = c.position;
    s.botAvatar = c.avatar;
    BotHost host(world, view, clock, MakeZoneMode(), s);
    LoginEntries entries = LoginFromSettings(s, nullptr).entries;
    // Copied before the first log-in, so the second starts from the same entries whatever the
    // first does with its own.
    LoginEntries typed = entries;
    const std::optional<std::string> refusal = host.LogIn(entries);
    const std::optional<std::string> dialog = RunLogin(host.match(), host.eventPump(), typed);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal, dialog);
    // Checked after both log-ins, so neither of them reached the world.
    EXPECT_EQ(calls, 0) << *refusal;
  }
}

}  // namespace
}  // namespace tarnel

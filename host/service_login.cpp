/*
 * Assembles the log-in entries from the settings and finds the bot's password, in a file or in a
 * text the caller supplies. LoginFromSettings copies the entries and, when a password file is
 * named, calls ReadPasswordFile, whose refusal ends the work before a password is set.
 * TakePasswordVariable stands apart: it removes the variable from the environment and returns a
 * copy of its value.
 */
#include "host/service_login.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/file_kind.h"

namespace tarnel {
namespace {

std::string Refused(const std::string& path, const std::string& why) {
  return "Password file " + path + " " + why + ": it is not used.";
}

std::string Octal(mode_t mode) {
  // The mask leaves four octal digits, so eight bytes hold them and the NUL: mode 0100644 gives
  // "0644".
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

constexpr const char* kTooLarge = "is larger than 4 KiB";

PasswordRead ReadPasswordFile(const std::string& path) {
  PasswordRead read;
  // Opened without waiting, so a FIFO cannot hold the program; all checks
  // are made on what was opened.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    read.refusal = Refused(path, FileFailure("cannot be opened", errno));
    return read;
  }
  struct stat found {};
  if (fstat(fd, &found) != 0) {
    read.refusal = Refused(path, FileFailure("cannot be examined", errno));
    close(fd);
    return read;
  }
  if (!S_ISREG(found.st_mode)) {
    read.refusal = Refused(path, "is " + NotRegularFile(found.st_mode));
  } else if ((found.st_mode & 077) != 0) {
    read.refusal = Refused(path, "may be read or written by group or others (mode " +
                                     Octal(found.st_mode) + "); make it private with chmod 600 " +
                                     path);
  } else if (const std::string owner = ForeignOwner(found); !owner.empty()) {
    read.refusal = Refused(path, owner);
  } else if (static_cast<std::size_t>(found.st_size) > kPasswordFileLimit) {
    read.refusal = Refused(path, kTooLarge);
  }
  if (read.refusal) {
    close(fd);
    return read;
  }
  std::string text;
  char buffer[512];
  // The file may grow after fstat, so the loop keeps its own count: text ends at 4096 + 512 = 4608
  // bytes at most, and the test below refuses anything over the limit.
  while (text.size() <= kPasswordFileLimit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read.refusal = Refused(path, FileFailure("cannot be read", errno));
      break;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  if (read.refusal) return read;
  if (text.size() > kPasswordFileLimit) {
    read.refusal = Refused(path, kTooLarge);
    return read;
  }
  // The first line, without its line break: an editor's final newline is
  // no part of the password.
  const std::size_t end = text.find('\n');
  if (end != std::string::npos) {
    // Only more line breaks may follow the first: "abc\n\n" gives abc, "abc\ndef" is refused.
    if (text.find_first_not_of("\r\n", end) != std::string::npos) {
      read.refusal = Refused(path, "holds more than one line");
      return read;
    }
    text.resize(end);
  }
  // One carriage return goes, as CRLF line ends leave it; blanks stay part of the password.
  if (!text.empty() && text.back() == '\r') text.pop_back();
  read.password = std::move(text);
  return read;
}

std::optional<std::string> TakePasswordVariable() {
  // unsetenv drops the pointer only: the bytes stay where they lie.
  const std::size_t name = std::strlen(kPasswordVariable);
  std::optional<std::string> value;
  // The name may stand in the environment more than once. The pointers are gathered before
  // unsetenv, which takes the entries off the list the loop walks.
  std::vector<char*> held;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, kPasswordVariable, name) != 0 || (*entry)[name] != '=') continue;
    if (!value) value = std::string(*entry + name + 1);  // the one getenv gives
    held.push_back(*entry + name + 1);
  }
  unsetenv(kPasswordVariable);
  for (char* bytes : held) explicit_bzero(bytes, std::strlen(bytes));
  return value;
}

ServiceLogin LoginFromSettings(const Settings& settings, const char* environment_password) {
  ServiceLogin login;
  LoginEntries& e = login.entries;
  e.citizen = settings.botCitizen;
  e.botName = settings.botName;
  e.world = settings.botWorld;
  // at() throws on a list shorter than four; the botPosition setting stores exactly four words, in
  // this order.
  e.ns = settings.botPosition.at(0);
  e.we = settings.botPosition.at(1);
  e.alt = settings.botPosition.at(2);
  e.rotation = settings.botPosition.at(3);
  e.avatar = settings.botAvatar;
  // A named file that is refused ends in that refusal, without falling back to the variable's
  // value.
  if (settings.botPasswordFile) {
    PasswordRead read = ReadPasswordFile(*settings.botPasswordFile);
    if (read.refusal) {
      login.refusal = read.refusal;
      return login;
    }
    e.password = std::move(read.password);
  } else if (environment_password != nullptr) {
    e.password = environment_password;
  }
  return login;
}

}  // namespace tarnel

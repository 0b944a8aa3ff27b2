// The log-in a program without its window makes: the dialog's entries taken
// from the settings, the privilege password from a private file or the
// environment.
#pragma once

#include <optional>
#include <string>

#include "host/login_sequence.h"
#include "match/ports/refusal.h"
#include "match/ports/settings.h"

namespace tarnel {

inline constexpr const char* kPasswordVariable = "TARNEL_BOT_PASSWORD";
inline constexpr std::size_t kPasswordFileLimit = 4096;

// The password file's first line, or why it is not used: it must be a
// regular file (a FIFO is never waited on) that neither group nor others may
// read or write, owned by the user running the program or by root. Nothing
// of what it holds is ever part of a refusal.
struct PasswordRead {
  std::string password;
  Refusal refusal;
};
PasswordRead ReadPasswordFile(const std::string& path);

// The variable's value, taken out of the environment, or null when it is
// unset. Its bytes are wiped where the environment holds them (which is
// what /proc/PID/environ shows for as long as the program runs), and
// nothing started later inherits it.
std::optional<std::string> TakePasswordVariable();

// The entries as the dialog would hold them, or the refusal to tell. The
// file named by botPasswordFile wins over the variable's value
// (environment_password, null when unset).
struct ServiceLogin {
  LoginEntries entries;
  Refusal refusal;
};
ServiceLogin LoginFromSettings(const Settings& settings, const char* environment_password);

}  // namespace tarnel

/*
 * Turns the arguments into ProgramOptions through one table of options, which the reader, the
 * usage line and the help text all walk. AnswerCommandLine reads first, then carries out the first
 * request it finds in a fixed order, so --help wins over whatever stands beside it. Results and
 * errors are appended to the caller's strings; the password prompts alone go straight to standard
 * error. The exit status is 2 for input that cannot be used, 1 when a new token is refused, 0 when
 * answered, and empty when the program should start.
 */
#include "host/qt/command_line.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>

#include "console/web/operator_auth.h"
#include "host/qt/program_services.h"
#include "host/qt/settings_reader.h"
#include "match/ports/settings.h"
#include "host/world/universe_protocol.h"
#include "host/world/world_sdk.h"

#ifndef TARNEL_VERSION
// Lets the code build when no version is passed in; --version then says "unknown".
#define TARNEL_VERSION "unknown"
#endif

namespace tarnel {
namespace {

// One row per option: adding one is adding a row.
struct Option {
  const char* name;
  // Also decides the parsing: null refuses a value, anything else demands one.
  const char* value;  // the value's name in the help, or null for a flag
  const char* help;
  // Gets an empty string when the option is a flag.
  std::function<void(ProgramOptions&, const std::string&)> apply;
};

// Built on the first call and kept until the program ends, so the pointers Find hands out stay
// valid.
const std::vector<Option>& Options() {
  static const std::vector<Option> kOptions = {
      {"--help", nullptr, "print this help and exit",
       [](ProgramOptions& o, const std::string&) { o.help = true; }},
      {"--version", nullptr, "print the version and exit",
       [](ProgramOptions& o, const std::string&) { o.version = true; }},
      {"--headless", nullptr, "referee without a window, logging in from the settings",
       [](ProgramOptions& o, const std::string&) { o.headless = true; }},
      {"--check-host", "ADDRESS",
       "check a universeHost address as the log-in reads it",
       [](ProgramOptions& o, const std::string& v) { o.checkHost = v; }},
      {"--rotate-operator-token", nullptr,
       "make a new token for the console in the browser, show it once and exit",
       [](ProgramOptions& o, const std::string&) { o.rotateOperatorToken = true; }},
      {"--operator-password-hash", nullptr,
       "read a password on standard input, print its operatorPasswordHash line and exit",
       [](ProgramOptions& o, const std::string&) { o.operatorPasswordHash = true; }},
  };
  return kOptions;
}

// Matches the whole name, dashes included; a shortened option is not found.
const Option* Find(std::string_view name) {
  for (const Option& o : Options())
    if (name == o.name) return &o;
  return nullptr;
}

std::string Shown(std::string_view text) {
  // An argument is the user's; cut short, it still names itself.
  std::string out(text.substr(0, 60));
  // A text of 60 bytes is shown whole; one of 61 becomes its first 60 and the dots.
  if (text.size() > 60) out += "...";
  return out;
}

// One line from standard input; on a terminal asked for with the echo off.
std::optional<std::string> ReadSecretLine(const char* prompt) {
  const bool terminal = isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (terminal) {
    // Goes to standard error, so a redirected standard output does not swallow the prompt.
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    // Clears the echo bit alone; the terminal still delivers whole lines and its editing keys
    // work.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    // Put back before the result is looked at, so the end of input also leaves the terminal
    // echoing.
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The Enter that ended the line was not echoed, so the cursor is moved on here.
    std::fputs("\n", stderr);
  }
  // Nothing means the input ended; an empty line comes back as an empty string.
  if (!got) return std::nullopt;
  // getline strips only the line feed. Without this, a password piped from a file with CR LF
  // endings would keep the CR and hash differently from the typed one.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int MakePasswordHashLine(std::string_view program, std::string& out, std::string& err) {
  const auto password = ReadSecretLine("Operator password: ");
  if (!password || password->empty()) {
    err += std::string(program) + ": no password was given on standard input\n";
    return 2;
  }
  // Exactly 12 passes.
  if (password->size() < 12) {
    err += std::string(program) + ": the password is shorter than 12 characters; choose a longer one\n";
    return 2;
  }
  // Typing unseen invites slips, so a terminal is asked twice; piped input is read once and needs
  // only one line.
  if (isatty(STDIN_FILENO) != 0) {
    const auto again = ReadSecretLine("The same again: ");
    if (!again || *again != *password) {
      err += std::string(program) + ": the two passwords differ\n";
      return 2;
    }
  }
  out += "operatorPasswordHash=" + web::MakePasswordHash(*password) + "\n";
  return 0;
}

}  // namespace

// Stops at the first argument it cannot take. Options before it have already been applied, so a
// caller must look at error before using options.
CommandLineRead ReadCommandLine(const std::vector<std::string>& arguments) {
  CommandLineRead read;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::string_view name = argument;
    std::optional<std::string> value;
    // Splits at the first equals sign only, and only after two dashes: "--check-host=a=b" gives
    // the name "--check-host" and the value "a=b".
    if (const std::size_t eq = argument.find('='); argument.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = std::string_view(argument).substr(0, eq);
      value = argument.substr(eq + 1);
    }
    // The short form is an alias outside the table, so neither the usage line nor the help lists
    // it.
    const Option* option = name == "-h" ? Find("--help") : Find(name);
    if (option == nullptr) {
      read.error = argument.rfind("-", 0) == 0 ? "unknown option '" + Shown(name) + "'"
                                                : "unexpected argument '" + Shown(argument) + "'";
      return read;
    }
    // "--help=" is refused as well, since an empty value is still a value.
    if (option->value == nullptr && value) {
      read.error = "option '" + std::string(option->name) + "' takes no value";
      return read;
    }
    if (option->value != nullptr && !value) {
      if (i + 1 == arguments.size()) {
        read.error = "option '" + std::string(option->name) + "' needs " + option->value;
        return read;
      }
      // Takes the next argument whatever it looks like, so "--check-host --help" checks the
      // address "--help". Advancing i keeps the loop from reading it again as an option.
      value = arguments[++i];
    }
    option->apply(read.options, value.value_or(""));
  }
  return read;
}

std::string UsageLine(std::string_view program) {
  std::string line = "usage: " + std::string(program);
  for (const Option& o : Options()) {
    line += " [";
    line += o.name;
    if (o.value != nullptr) line += std::string(" ") + o.value;
    line += "]";
  }
  return line + "\n";
}

std::string HelpText(std::string_view program) {
  std::string text = UsageLine(program);
  text += "\nThe paintball referee's console. Without options it opens its window and\n"
          "reads its settings from ~/.config/Tarnel/tarnel.conf (universeHost names the\n"
          "world: \"sandbox\" or a universe server's host[:port]).\n\nOptions:\n";
  for (const Option& o : Options()) {
    std::string left = "  " + std::string(o.name);
    if (o.value != nullptr) left += std::string(" ") + o.value;
    // Help starts at column 24. "--check-host ADDRESS" with its indent is 22 wide and is padded by
    // two; "--rotate-operator-token" comes to 25, so its help moves to the next line.
    if (left.size() < 24) left.resize(24, ' ');
    else left += "\n" + std::string(24, ' ');
    text += left + o.help + "\n";
  }
  return text;
}

std::string VersionText(std::string_view program) {
  return std::string(program) + " " + TARNEL_VERSION + " (universe protocol version " +
         std::to_string(universe::kVersion) + ", interface build " + std::to_string(kInterfaceBuild) + ")\n";
}

// The sandbox name is compared first, so it never reaches the address parser.
Outcome<std::string> ReadHostSetting(std::string_view text) {
  if (text == kSandboxHost) return std::string(kSandboxHost);
  const auto address = universe::ParseAddress(text, kUniversePort);
  if (!address) return Refuse{universe::kNotAnAddress};
  return universe::AddressText(*address);
}

std::optional<int> AnswerCommandLine(std::string_view program, const std::vector<std::string>& arguments,
                                     std::string& out, std::string& err) {
  const CommandLineRead read = ReadCommandLine(arguments);
  if (!read.error.empty()) {
    err += std::string(program) + ": " + read.error + "\n" + UsageLine(program);
    return 2;
  }
  const ProgramOptions& o = read.options;
  if (o.help) {
    out += HelpText(program);
    return 0;
  }
  if (o.version) {
    out += VersionText(program);
    return 0;
  }
  // Tests that the option was given, not that its text is non-empty: "--check-host=" is checked
  // too.
  if (o.checkHost) {
    const Outcome<std::string> host = ReadHostSetting(*o.checkHost);
    if (!host) {
      err += std::string(program) + ": \"" + Shown(*o.checkHost) + "\": " + host.why() +
             " (for example 127.0.0.1:6670, [::1]:6670, or sandbox)\n";
      return 2;
    }
    out += *host == kSandboxHost ? "sandbox: the built-in world\n" : *host + "\n";
    return 0;
  }
  if (o.rotateOperatorToken) {
    // The path follows the user's settings file, not a fixed place.
    const std::string path = OperatorTokenPath(ReadSettingsFile(SettingsFilePath()).settings);
    const web::TokenFile token = web::RotateOperatorToken(path);
    if (token.refusal) {
      err += std::string(program) + ": " + *token.refusal + "\n";
      return 1;
    }
    out += web::TokenShownLine(*token.made) + "\nOnly its digest is kept, in " + path +
           ". A running program takes it at once and ends the sessions opened with the old one.\n";
    return 0;
  }
  if (o.operatorPasswordHash) return MakePasswordHashLine(program, out, err);
  // Reached with no options or with --headless alone, which is left to the caller.
  return std::nullopt;
}

}  // namespace tarnel

// The program's settings, read once at start-up (from the settings file in the
// programs, host/qt/settings_reader.h; by the `setting` command in scenarios).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnel {

// The `universeHost` that names the built-in world; any other text is the
// address of a universe server (`host` or `host:port`).
inline constexpr const char* kSandboxHost = "sandbox";

struct Settings {
  std::string universeHost = kSandboxHost;
  // Safe-area codes that no console box holds. Unset never matches.
  std::optional<std::string> safeAreaExitCode;   // zone edition
  std::optional<std::string> safeAreaEntryCode;  // both editions
  // Practice players the sandbox world gains at log-in.
  int practicePlayers = 12;
  // Their random source: the same seed plays the same way.
  int practiceSeed = 1;
  // The scoreboard page: its port (0 serves none) and the address it listens on.
  int scoreboardPort = 8760;
  std::string scoreboardAddress = "127.0.0.1";
  // Further names the page is reached under (`name` or `name:port`), as
  // through a reverse proxy; requests naming any other host are refused.
  std::vector<std::string> scoreboardHosts;
  // File that each finished match adds a line to; unset writes nothing.
  std::optional<std::string> matchRecords;
  // The league's store: a file path, a postgresql:// address, "on" for the
  // file in the user's data folder, or "off"; unset leaves it to the program.
  std::optional<std::string> league;
  // This referee's name in a league that several share.
  std::string arena;
  // An http(s) address told of each match's start, end and restore (and, with
  // webhookFrags, of every frag); unset, nothing is sent. webhookFormat: the
  // body, "json" (the event itself), "text" ({"text": a line}) or "content"
  // ({"content": a line}), as chat services take them.
  std::optional<std::string> webhook;
  bool webhookFrags = false;
  std::string webhookFormat = "json";
  // What a program without a window does with a match that did not end:
  // restore it (true), keep it as interrupted (false), or, unset, leave it to
  // the operator.
  std::optional<bool> restoreMatch;
  // The log-in a program without its window makes at start, as the log-in
  // dialog's boxes would hold it; the password is read from the file named,
  // or from the environment, never from the settings.
  std::string botCitizen;
  std::string botName;
  std::string botWorld;
  std::vector<std::string> botPosition = {"0", "0", "0", "0"};  // NS WE Alt Rotation
  std::string botAvatar;
  std::optional<std::string> botPasswordFile;
  // Names that may whisper the match commands in a world whose names are
  // authenticated.
  std::vector<std::string> operators;
  // The board drawn on the players' screens, for a world that asks for it;
  // off sends it to none.
  bool worldBoard = true;
  // The console in the browser: a password's hash (made with
  // --operator-password-hash) instead of the operator token, how long an
  // unused session lasts, and the certificate and key that serve both pages
  // over HTTPS.
  std::string operatorPasswordHash;
  // Where the operator token's digest is kept; unset, beside the settings file.
  std::optional<std::string> operatorTokenFile;
  int operatorSessionMinutes = 30;
  std::optional<std::string> tlsCertificateFile;
  std::optional<std::string> tlsKeyFile;
};

}  // namespace tarnel

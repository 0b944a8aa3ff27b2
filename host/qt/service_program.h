// A program without its window (`--headless`): the same host, engine, rules
// and worlds on a QCoreApplication, so it needs no display. It logs in with
// the settings' entries, logs in again whenever the world is lost, writes its
// log to standard output and logs out cleanly on SIGTERM or SIGINT.
#pragma once

namespace tarnel {

// Exit status when the settings do not allow a log-in, or ask for a page
// they do not allow: nothing to retry (the unit does not restart it).
inline constexpr int kSettingsRefused = 78;
// Exit status when the page's port cannot be had: it may be free later, so
// the unit starts the program again.
inline constexpr int kPageUnavailable = 75;

int RunServiceProgram(int argc, char** argv, const char* program);

}  // namespace tarnel

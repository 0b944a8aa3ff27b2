#include "match/ports/settings.h"

#include "match/numbers.h"

namespace tarnel {

bool ApplySetting(Settings& settings, const std::string& name, const std::string& text) {
  if (name == "universeHost") {
    settings.universeHost = text;
    return true;
  }
  if (name == "safeAreaExitCode") {
    settings.safeAreaExitCode = text;
    return true;
  }
  if (name == "safeAreaEntryCode") {
    settings.safeAreaEntryCode = text;
    return true;
  }
  if (name == "practicePlayers") {
    const auto n = ParseWhole(text, 0, 10000);
    if (!n) return false;
    settings.practicePlayers = *n;
    return true;
  }
  if (name == "practiceSeed") {
    const auto n = ParseWhole(text, 0, 2147483647);
    if (!n) return false;
    settings.practiceSeed = *n;
    return true;
  }
  return false;
}

}  // namespace tarnel

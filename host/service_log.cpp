#include "host/service_log.h"

#include <chrono>
#include <ctime>

#include "match/ports/display_text.h"

namespace tarnel {

std::string ServiceLogLine(int64_t unix_ms, std::string_view kind, std::string_view text) {
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[80];  // room for any year the tm fields can hold
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(unix_ms % 1000));
  // Names and chat come from the world: shown as one plain line.
  return std::string(stamp) + " " + std::string(kind) + " " + DisplayLine(text) + "\n";
}

void ServiceLog::Write(std::string_view kind, std::string_view text) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string line = ServiceLogLine(now, kind, text);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

}  // namespace tarnel

/*
 * Builds each entry as a single line of time, kind and text, and flushes it as soon as it is
 * written, so that a reader of the stream sees it at once and not when a buffer fills.
 */
#include "host/service_log.h"

#include <chrono>

#include "match/match_record.h"
#include "match/ports/display_text.h"

namespace tarnel {

std::string ServiceLogLine(int64_t unix_ms, std::string_view kind, std::string_view text) {
  // Names and chat come from the world: shown as one plain line.
  return IsoUtc(unix_ms) + " " + std::string(kind) + " " + DisplayLine(text) + "\n";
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

// The service's log on standard output, which journald keeps: one line per
// chat-history line, notice, operator action, line the bot says or
// whispers, and frag, each with its UTC time.
// Nothing secret reaches it: the password is no part of any of them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tarnel {

// "2026-12-22T10:20:00.125Z chat Ann(12):     hi"; a line break inside text
// shows as its control picture, so each entry stays one line.
std::string ServiceLogLine(int64_t unix_ms, std::string_view kind, std::string_view text);

class ServiceLog {
 public:
  explicit ServiceLog(std::FILE* out) : out_(out) {}
  void Write(std::string_view kind, std::string_view text);

 private:
  std::FILE* out_;
};

}  // namespace tarnel

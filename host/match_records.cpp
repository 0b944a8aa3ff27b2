#include "host/match_records.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarnel {

MatchRecords::MatchRecords(const Match& match, std::string path, const Clock& wall, Tell tell)
    : match_(match), path_(std::move(path)), timeline_(wall), tell_(std::move(tell)) {}

void MatchRecords::OnMatchEnded(const MatchResult& result) {
  Append(RecordLine(timeline_.Close(match_, result)));
}

void MatchRecords::Append(const std::string& record) {
  const std::string line = record + "\n";
  // Opened for each line, so a file moved or removed meanwhile is made anew.
  errno = 0;
  std::FILE* file = std::fopen(path_.c_str(), "ab");
  bool written = false;
  if (file != nullptr) {
    written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    written = std::fclose(file) == 0 && written;
  }
  if (written || told_) return;
  told_ = true;
  const int error = errno;
  tell_("Match record not written to " + path_ + (error != 0 ? ": " + std::string(std::strerror(error)) : "") +
        ". Further failures are not told.");
}

}  // namespace tarnel

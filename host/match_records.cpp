#include "host/match_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/file_kind.h"
#include "match/ports/refusal.h"

namespace tarnel {
namespace {

// Appends line to path; refused with the reason it could not. Never waits: a
// FIFO or device is opened without blocking and refused once open (a FIFO
// without reader is refused by open itself).
Refusal AppendToFile(const std::string& path, const std::string& line) {
  struct stat found {};
  if (stat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode))
    return NotRegularFile(found.st_mode);
  const int fd =
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return std::strerror(errno);
  // Checked again once open: a file swapped for a FIFO in between is refused too.
  if (fstat(fd, &found) != 0 || !S_ISREG(found.st_mode)) {
    close(fd);
    return NotRegularFile(found.st_mode);
  }
  std::size_t done = 0;
  Refusal reason;
  while (done < line.size()) {
    const ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reason = n < 0 ? std::strerror(errno) : "nothing could be written";
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0 && !reason) reason = std::strerror(errno);
  return reason;
}

}  // namespace

MatchRecords::MatchRecords(const Match& match, std::string path, const Clock& wall, Tell tell)
    : match_(match), path_(std::move(path)), timeline_(wall), tell_(std::move(tell)) {}

void MatchRecords::OnMatchEnded(const MatchResult& result) {
  Append(RecordLine(timeline_.Close(match_, result)));
}

void MatchRecords::Append(const std::string& record) {
  const std::string line = record + "\n";
  // Opened for each line, so a file moved or removed meanwhile is made anew.
  const Refusal reason = AppendToFile(path_, line);
  if (!reason || told_) return;
  told_ = true;
  tell_("Match record not written to " + path_ + ": " + *reason + ". Further failures are not told.");
}

}  // namespace tarnel

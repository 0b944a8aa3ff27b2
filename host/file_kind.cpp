#include "host/file_kind.h"

#include <unistd.h>

namespace tarnel {

const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a plain file";
}

std::string ForeignOwner(const struct stat& found) {
  if (found.st_uid == geteuid() || found.st_uid == 0) return {};
  return "belongs to another user (uid " + std::to_string(found.st_uid) + ")";
}

}  // namespace tarnel

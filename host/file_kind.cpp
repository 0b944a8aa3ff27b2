/*
 * Turns file modes, errno values and owners into short phrases for messages.
 */
#include "host/file_kind.h"

#include <unistd.h>

#include <cstring>

namespace tarnel {

const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a plain file";
}

std::string NotRegularFile(mode_t mode) { return std::string(FileKind(mode)) + ", not a regular file"; }

std::string FileFailure(const char* step, int e) {
  return std::string(step) + " (" + std::strerror(e) + ")";
}

std::string ForeignOwner(const struct stat& found) {
  // The effective user counts, not the real one, because that is the identity the system normally
  // checks when this process opens a file.
  if (found.st_uid == geteuid() || found.st_uid == 0) return {};
  return "belongs to another user (uid " + std::to_string(found.st_uid) + ")";
}

}  // namespace tarnel

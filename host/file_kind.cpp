/*
 * Picks words for a mode by its type bits; callers must rule out regular files first.
 */
#include "host/file_kind.h"

namespace tarnel {

const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a plain file";
}

}  // namespace tarnel

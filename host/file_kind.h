// What a path is when it is not a regular file, in words for a refusal:
// the settings, the password file and the records never open anything else.
#pragma once

#include <sys/stat.h>

namespace tarnel {

// "a directory", "a FIFO", "a socket", "a device" or "not a plain file".
const char* FileKind(mode_t mode);

}  // namespace tarnel

// What a path is when it is not a regular file, or whose it is, in words
// for a refusal: the settings, the password file, the records and the league
// never open anything else.
#pragma once

#include <sys/stat.h>

#include <string>

namespace tarnel {

// "a directory", "a FIFO", "a socket", "a device" or "not a plain file".
const char* FileKind(mode_t mode);
// "a directory, not a regular file".
std::string NotRegularFile(mode_t mode);
// What a step on a file met, with the system's words for errno e:
// "cannot be opened (Permission denied)".
std::string FileFailure(const char* step, int e);

// Empty when the file found may be trusted: it is this user's or root's.
// Otherwise "belongs to another user (uid N)": a file someone else can
// write is never taken, nor one whose owner did not mean it for us.
std::string ForeignOwner(const struct stat& found);

}  // namespace tarnel

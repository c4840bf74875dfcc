// The kind of file a mode names, for messages: "is a FIFO", "is a directory".
#pragma once

#include <sys/stat.h>

namespace norvask {

// The kind of file of `mode`, with its article: "a character device".
inline const char* FileKindName(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a file of no known kind";
}

}  // namespace norvask

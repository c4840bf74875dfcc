// The files an image is read from, by device and inode: the printer may
// never be one of them.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace norvask {

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;  // the kind of file (S_IFMT bits and permissions)
  dev_t rdev = 0;   // the device a device node stands for
};

using FileIds = std::vector<FileId>;

// Adds the file that `st` describes.
inline void AddFile(FileIds* files, const struct stat& st) {
  files->push_back({st.st_dev, st.st_ino, st.st_mode, st.st_rdev});
}

// Adds the file at `path` when it can be looked at.
inline void AddPath(FileIds* files, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) AddFile(files, st);
}

// True when `st` is one of the files: the same inode, or a device node of
// the same kind for the same device.
inline bool HoldsFile(const FileIds& files, const struct stat& st) {
  const auto device = [](mode_t mode) { return S_ISBLK(mode) || S_ISCHR(mode); };
  return std::ranges::any_of(files, [&](const FileId& f) {
    if (S_ISDIR(f.mode)) return false;
    if (f.dev == st.st_dev && f.ino == st.st_ino) return true;
    return device(f.mode) && device(st.st_mode) && (f.mode & S_IFMT) == (st.st_mode & S_IFMT) &&
           f.rdev == st.st_rdev;
  });
}

}  // namespace norvask

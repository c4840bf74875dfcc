// Names and kinds of the files an image is made of, for the image readers:
// an image's directory and base name, whether a file beside it is a regular
// file, the files beside it; and the signature test of a file's first bytes.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace norvask::images {

// True when the n bytes read hold `magic` at offset `at`.
inline bool StartsWith(const uint8_t* bytes, size_t n, std::string_view magic, size_t at = 0) {
  return n >= at + magic.size() && std::memcmp(bytes + at, magic.data(), magic.size()) == 0;
}

inline std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

inline std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

inline bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The regular files of `dir` other than `except`, for a parent searched by
// its identifier; at most 4096 looked at.
inline std::vector<std::string> FilesBeside(const std::string& dir, const std::string& except) {
  std::vector<std::string> files;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return files;
  while (const dirent* e = ::readdir(d)) {
    if (files.size() >= 4096) break;
    const std::string path = dir + "/" + e->d_name;
    if (e->d_name[0] != '.' && path != except && BaseName(path) != BaseName(except) && IsRegularFile(path))
      files.push_back(path);
  }
  ::closedir(d);
  return files;
}

}  // namespace norvask::images

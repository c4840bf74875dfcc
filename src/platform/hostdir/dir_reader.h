// Reads a whole host directory with getdents64 into a buffer that is kept
// for the next directory, so that listing a tree allocates nothing per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace norvask {

class DirReader {
 public:
  // Reads every entry of the directory open as `fd` from its start, "." and
  // ".." left out, in the order the host returns them: 0 or an errno.
  int ReadAll(int fd, bool rewind);

  [[nodiscard]] size_t Size() const { return names_.size(); }
  // Names of the entries read, valid until the next ReadAll.
  [[nodiscard]] std::span<const std::string_view> Names() const { return names_; }
  // The name of entry i, NUL-terminated for system calls.
  [[nodiscard]] const char* CName(size_t i) const { return names_[i].data(); }
  // The host's type hint of entry i (DT_DIR, DT_REG, ... or DT_UNKNOWN).
  [[nodiscard]] uint8_t Type(size_t i) const { return types_[i]; }

 private:
  static constexpr size_t kChunk = size_t{64} * 1024;

  void Reserve(size_t room);

  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;
  size_t used_ = 0;
  std::vector<std::string_view> names_;
  std::vector<uint8_t> types_;
};

}  // namespace norvask

// A scratch directory, and files read and written whole, for the tests
// that write files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvask::testing {

// A directory made under /tmp, removed with everything in it at the end of
// its scope.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] std::string Path(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// The whole file at `path` (empty when it cannot be read).
std::vector<uint8_t> ReadBytes(const std::string& path);

// Writes `bytes` as the whole file at `path`; throws when it cannot.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace norvask::testing

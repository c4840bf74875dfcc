// A scratch directory for the tests that write files.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace norvask::testing

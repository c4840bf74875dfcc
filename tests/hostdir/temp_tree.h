// A directory tree made for one test under /tmp, removed when it goes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices.h"

namespace norvask::testing {

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  [[nodiscard]] const std::string& Root() const { return root_; }
  [[nodiscard]] std::string Path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  void Dir(std::string_view rel, mode_t mode = 0755) const;
  // A regular file of `size` bytes (sparse beyond what `text` fills).
  void File(std::string_view rel, off_t size = 0, mode_t mode = 0644) const;
  void Link(std::string_view rel, std::string_view target) const;
  void Fifo(std::string_view rel) const;
  void SetMtime(std::string_view rel, time_t t) const;

 private:
  std::string root_;
};

// The entries a listing delivers, and the status that ended it.
struct Listing {
  DosStatus open_status = kOk;
  DosStatus end_status = kOk;
  std::vector<VolumeEntry> entries;

  // The entry called `name`; fails the test and gives an empty one if none.
  [[nodiscard]] VolumeEntry Get(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> Names() const;
};
Listing ListDir(Volume& volume, std::string_view dir);

// Sets TZ for as long as it lives.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

// Runs `body` in a child process as user and group 65534 (when the test runs
// as root) and gives what it returned; `body` must not use gtest assertions.
std::string RunAsNobody(const std::function<std::string()>& body);

// The threads of this process, as /proc/self/task lists them.
size_t ThreadsOfThisProcess();

}  // namespace norvask::testing

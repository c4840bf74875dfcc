// Times a whole-tree listing through the host-directory volume, to compare
// with the floor program of bench/ (bench/floor DIR, bench/floor --xattr DIR)
// on the same tree. Not a test; run by hand:
//   hostdir_bench make DIR      builds 10,000 directories, 200,000 entries
//   hostdir_bench volume DIR    the walk through the volume, as the program makes it
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/hostdir/host_dir_volume.h"

namespace {

// Collects the formatted lines in a 64 KiB buffer that goes to /dev/null in large writes, so
// formatting is part of the timing while terminal and disk output are not.
struct Out {
  char buf[1 << 16] = {};
  size_t n = 0;
  int fd = open("/dev/null", O_WRONLY);
  uint64_t lines = 0;
  void Line(std::string_view name, uint64_t size, uint32_t stamp, uint8_t attr) {
    // Flushes while a whole snprintf limit of 64 bytes still fits, that is once n passes 65472. A
    // line with a name of up to 12 characters and a size of up to 10 digits takes 37 bytes. The
    // precision passed with the name is needed because a string_view need not end in a null.
    if (n + 64 > sizeof buf) {
      if (write(fd, buf, n) < 0) std::perror("write");
      n = 0;
    }
    n += static_cast<size_t>(std::snprintf(buf + n, 64, "%-12.*s %10llu %08x %02x\r\n",
                                           static_cast<int>(name.size()), name.data(),
                                           static_cast<unsigned long long>(size), stamp, attr));
    ++lines;
  }
};

void Make(const std::string& root) {
  mkdir(root.c_str(), 0755);
  std::vector<std::string> dirs = {root};
  const char* stems[] = {"readme.txt",     "Makefile", "a rather long file name.txt", "data",
                         "CMakeLists.txt", "x.cc",     "component_test.cc",           ".hidden",
                         "IMAGE0001.JPG",  "notes.md"};
  int entries = 0;
  // Breadth first: dirs is both the result and the queue of parents. dirs[0] to dirs[3332] get
  // three children each, which with the root makes 10,000. The root itself is not counted in
  // entries, so 9,999 are counted here.
  for (size_t d = 0; dirs.size() < 10000; ++d) {
    for (int k = 0; k < 3 && dirs.size() < 10000; ++k) {
      dirs.push_back(dirs[d] + "/" +
                     (k == 0   ? "src"
                      : k == 1 ? "a subdirectory " + std::to_string(d)
                               : "doc"));
      mkdir(dirs.back().c_str(), 0755);
      ++entries;
    }
  }
  // Deals the remaining 190,001 files round the directories, 19 to each and one more to the root.
  // The round number in front keeps names apart, since a directory meets the same stem every
  // round: the root gets 0readme.txt, then 1readme.txt.
  for (size_t i = 0; entries < 200000; ++i) {
    const std::string path = dirs[i % dirs.size()] + "/" + std::to_string(i / dirs.size()) + stems[i % 10];
    close(open(path.c_str(), O_CREAT | O_WRONLY, 0644));
    ++entries;
  }
  std::printf("%zu directories, %d entries\n", dirs.size(), entries);
}

void Volume(const std::string& root, Out& out) {
  auto volume = norvask::OpenHostDirVolume(root);
  std::vector<std::string> stack = {""};
  norvask::VolumeEntry e;
  while (!stack.empty()) {
    const std::string dir = stack.back();
    stack.pop_back();
    if (volume->CheckDir(dir) != norvask::kOk || volume->OpenDir(dir) != norvask::kOk) continue;
    // NextEntry takes no directory argument, so subdirectories wait on the stack until the current
    // listing has ended.
    while (volume->NextEntry(&e) == norvask::kOk) {
      if (e.attr == norvask::kAttrDirectory) {
        // At most 100 directories wait at once; more are passed over. The tree from Make needs
        // about 19, as each level down leaves two siblings waiting.
        if (e.Name() != "." && e.Name() != ".." && stack.size() < 100)
          stack.push_back(dir + "\\" + std::string(e.Name()));
        continue;
      }
      out.Line(e.Name(), e.size, e.stamp, e.attr);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const std::string root = argv[2];
  if (mode == "make") {
    Make(root);
    return 0;
  }
  // Static keeps the large buffer off the stack, and /dev/null is opened before the clock starts.
  static Out out;
  const auto t0 = std::chrono::steady_clock::now();
  if (mode != "volume") return 2;
  Volume(root, out);
  const auto t1 = std::chrono::steady_clock::now();
  std::printf("%-7s %8llu lines %8.1f ms\n", mode.c_str(), static_cast<unsigned long long>(out.lines),
              std::chrono::duration<double, std::milli>(t1 - t0).count());
  return 0;
}

// The volume under the walk the program makes: many entries, many
// directories, buffers reused.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/hostdir/entry_prober.h"
#include "platform/hostdir/host_dir_volume.h"
#include "support/alloc_counter.h"
#include "support/dos_status_print.h"
#include "temp_tree.h"

namespace norvask {
namespace {

using testing::ListDir;
using testing::Listing;
using testing::TempTree;

// A large directory of every kind, so that the entries are probed by more
// than one thread: each comes once, in host order, as lstat says.
TEST(HostDirWalkTest, LargeMixedDirectoryListsEachKindInHostOrder) {
  TempTree tree;
  // What the volume must say of each entry, written down as it is made: a
  // directory, a dangling link (a system entry the size of its target's
  // name), a read-only file, a plain file; hidden when the name starts with
  // a dot.
  std::map<std::string, std::pair<uint8_t, uint64_t>> made;
  for (int i = 0; i < 600; ++i) {
    const bool dot = i % 7 == 0;
    const std::string name = (dot ? "." : "") + std::string("entry number ") + std::to_string(i);
    std::pair<uint8_t, uint64_t> want;
    switch (i % 5) {
      case 0:
        tree.Dir(name);
        want = {kAttrDirectory, 0};
        break;
      case 1:
        tree.Link(name, "target");
        want = {kAttrSystem, 6};
        break;
      case 2:
        tree.File(name, i, 0444);
        want = {kAttrArchive | kAttrReadOnly, i};
        break;
      default:
        tree.File(name, off_t{i} * 1000);
        want = {kAttrArchive, static_cast<uint64_t>(i) * 1000};
        break;
    }
    if (dot) want.first |= kAttrHidden;
    made[name] = want;
  }
  // In the host's order.
  std::vector<std::pair<uint8_t, uint64_t>> expected;
  DIR* dir = opendir(tree.Root().c_str());
  while (const dirent* d = readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    expected.push_back(made.at(name));
  }
  closedir(dir);
  auto volume = OpenHostDirVolume(tree.Root());
  for (int round = 0; round < 3; ++round) {
    const Listing listing = ListDir(*volume, "");
    ASSERT_EQ(listing.entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(listing.entries[i].attr, expected[i].first) << i;
      EXPECT_EQ(listing.entries[i].size, expected[i].second) << i;
    }
  }
}

// More subdirectories than the volume remembers: the walk still reaches each
// one through its alias, by reading the parent again when it must.
TEST(HostDirWalkTest, WalkReachesEveryDirectoryBeyondTheCache) {
  TempTree tree;
  constexpr int kDirs = 2600;  // more than the 2048 the volume remembers
  for (int i = 0; i < kDirs; ++i) {
    const std::string name = "a long directory name " + std::to_string(i);
    tree.Dir(name);
    tree.File(name + "/marker", i + 1);
  }
  auto volume = OpenHostDirVolume(tree.Root());
  std::vector<std::string> pending;
  for (const VolumeEntry& e : ListDir(*volume, "").entries) pending.push_back("\\" + std::string(e.Name()));
  ASSERT_EQ(pending.size(), static_cast<size_t>(kDirs));
  std::vector<bool> seen(kDirs + 1);
  while (!pending.empty()) {
    const std::string path = pending.back();
    pending.pop_back();
    ASSERT_EQ(volume->CheckDir(path), kOk) << path;
    const Listing listing = ListDir(*volume, path);
    ASSERT_EQ(listing.entries.size(), 3u) << path;
    const uint64_t id = listing.entries[2].size;
    ASSERT_TRUE(id >= 1 && id <= kDirs && !seen[id]) << path;
    seen[id] = true;
  }
}

TEST(HostDirWalkTest, ListingAllocatesNothingOnceWarm) {
  TempTree tree;
  tree.Dir("big");
  tree.Dir("small");
  for (int i = 0; i < 400; ++i) tree.File("big/file with a long name " + std::to_string(i));
  for (int i = 0; i < 20; ++i) tree.File("small/f" + std::to_string(i));
  auto volume = OpenHostDirVolume(tree.Root());
  auto list_all = [&] {
    long entries = 0;
    VolumeEntry e;
    for (const char* dir : {"", "\\BIG", "\\SMALL", "\\BIG"}) {
      if (volume->CheckDir(dir) != kOk || volume->OpenDir(dir) != kOk) return -1L;
      while (volume->NextEntry(&e) == kOk) ++entries;
    }
    return entries;
  };
  const long warm = list_all();
  ASSERT_EQ(warm, 2 + (2 + 400) * 2 + 2 + 20);
  // With a helper the directories read ahead have readers and probe slots
  // of their own, which take turns round a ring with the listing's; which
  // place a directory lands in depends on the helper's timing, and each
  // place grows the first time it holds the large one (a reader's buffers,
  // its probe slots: a few allocations). After warming, many rounds together
  // allocate no more than that for each place, not anything per round.
  for (int round = 0; round < EntryProber::kRuns; ++round) ASSERT_EQ(list_all(), warm);
  constexpr int kRounds = 10 * EntryProber::kRuns;
  testing::StartCountingAllocations();
  long again = 0;
  for (int round = 0; round < kRounds; ++round) again += list_all();
  const long allocations = testing::StopCountingAllocations();
  EXPECT_EQ(again, warm * kRounds);
  EXPECT_LT(allocations, kRounds);
}

// Under AddressSanitizer the resident memory holds its shadow and its
// quarantine too, under ThreadSanitizer its shadow and its allocator's
// caches: no measure of the volume's own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The peak resident memory of the process since the last ResetPeak, bytes.
long PeakResident() {
  FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  long kib = -1;
  while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  if (f != nullptr) std::fclose(f);
  return kib * 1024;
}

bool ResetPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// Large directories whose names all share one basis and their first bytes,
// made in a shuffled order: the tails follow the byte order of the names,
// every alias differs, and (names of 18 bytes, copied while the aliases are
// made) the memory it takes stays within 32 bytes per entry and 4 MiB;
// names of 250 bytes are too many to copy and are read again instead. A
// subdirectory among them is found by its alias when the volume has no note
// of it, also while a listing of the directory is open (long names), which
// goes on unchanged.
TEST(HostDirWalkTest, LargeDirectoryOfOneBasisInByteOrderWithinBoundedMemory) {
  struct Case {
    int names;
    size_t length;
    bool measure;  // otherwise: enter the subdirectory while the listing is open
  } const cases[] = {{50000, 18, true}, {13000, 250, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    TempTree tree;
    std::vector<int> order(static_cast<size_t>(c.names));
    for (int i = 0; i < c.names; ++i) order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    for (const int i : order) {
      char digits[8];
      std::snprintf(digits, sizeof digits, "%05d", i);
      tree.File(std::string(c.length - 5, 'n') + digits, i);  // its size tells which it is
      if (i == c.names / 2) tree.Dir("subdirectory");
    }
    auto volume = OpenHostDirVolume(tree.Root());
    std::vector<bool> seen(order.size());  // made before the measure starts
    const bool measured = c.measure && !kSanitized && ResetPeak();
    const long before = PeakResident();
    ASSERT_EQ(volume->OpenDir(""), kOk);
    if (!c.measure) {
      // Nothing delivered yet: the parent is read again beside the listing.
      ASSERT_EQ(volume->CheckDir("\\SUBDIR~1"), kOk);
      ASSERT_EQ(volume->CheckDir(""), kOk);
    }
    size_t listed = 0;
    for (VolumeEntry e; volume->NextEntry(&e) == kOk;) {
      if ((e.attr & kAttrDirectory) != 0) {
        EXPECT_EQ(e.Name(), "SUBDIR~1");
        continue;
      }
      ASSERT_LT(e.size, seen.size());
      ASSERT_FALSE(seen[e.size]) << e.size;
      seen[e.size] = true;
      const std::string digits = std::to_string(e.size + 1);
      ASSERT_EQ(e.Name(), std::string("NNNNNN").substr(0, 7 - digits.size()) + "~" + digits) << e.size;
      ++listed;
    }
    const long peak = PeakResident() - before;
    EXPECT_EQ(listed, order.size());
    if (measured) {
      EXPECT_LE(peak, 32L * c.names + 4L * 1024 * 1024);
      EXPECT_EQ(OpenHostDirVolume(tree.Root())->CheckDir("\\SUBDIR~1"), kOk);
    }
  }
}

}  // namespace
}  // namespace norvask

/*
 * Lists one directory again and again through an EntryProber and checks two things: that each
 * probe belongs to the entry it is asked for, and how many helper threads the prober brings in.
 * The thresholds given to the constructor make every probe count as slow, costly or neither, so
 * the thread counts do not hang on the speed of the disk.
 */
#include "platform/hostdir/entry_prober.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/hostdir/dir_reader.h"
#include "platform/hostdir/usable_cpus.h"
#include "platform/unique_fd.h"
#include "temp_tree.h"

namespace norvask {
namespace {

using testing::ThreadsOfThisProcess;

constexpr int kEntries = 300;

// The name tells what a probe must report: D for a directory, F for a file whose size is the
// number after it, so F10 has 10 bytes.
void MakeTree(const testing::TempTree& tree) {
  for (int i = 0; i < kEntries; ++i) {
    if (i % 7 == 0) {
      tree.Dir("D" + std::to_string(i));
    } else {
      tree.File("F" + std::to_string(i), i);
    }
  }
}

// Lists the directory 40 times with `prober`, checking every probe; the most
// threads the process had meanwhile.
size_t ListRepeatedly(EntryProber& prober, const UniqueFd& fd) {
  size_t most = 0;
  DirReader reader;
  for (int run = 0; run < 40; ++run) {
    EXPECT_EQ(reader.Open(fd.Get(), true), 0);
    EXPECT_EQ(reader.Size(), static_cast<size_t>(kEntries));
    prober.Start(fd.Get(), reader);
    for (size_t i = 0; i < reader.Size(); ++i) {
      const Probe& probe = prober.Get(i);
      const std::string name = reader.Names()[i].data();
      EXPECT_EQ(probe.err, 0) << name;
      EXPECT_EQ(S_ISDIR(probe.mode), name[0] == 'D') << name;
      if (name[0] == 'F') {
        EXPECT_EQ(probe.size, std::stoi(name.substr(1))) << name;
      }
    }
    prober.Stop(fd.Get());
    // Sampled while the prober still lives, since its helpers are joined only when it is
    // destroyed.
    most = std::max(most, ThreadsOfThisProcess());
  }
  return most;
}

TEST(EntryProberTest, ProbesThatWaitBringMoreHelpersAndEveryEntryStillComesOnce) {
  const int cpu_helpers = std::min(UsableCpus() - 1, 2);
  if (cpu_helpers < 1) GTEST_SKIP() << "one CPU: no helpers at all";
  testing::TempTree tree;
  MakeTree(tree);
  const UniqueFd fd(open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.Valid());
  size_t most = 0;
  {
    // Every probe counts as slow: the helpers see a disk that waits.
    EntryProber prober(std::chrono::nanoseconds{0});
    most = ListRepeatedly(prober, fd);
  }
  const size_t after = ThreadsOfThisProcess();  // the prober's helpers are joined
  // With four usable CPUs cpu_helpers is 2, so at least three helpers must have been seen.
  EXPECT_GT(most - after, static_cast<size_t>(cpu_helpers));
}

TEST(EntryProberTest, CostlyProbesBringTwoMoreHelpersWhereCpusAreFree) {
  const int usable = UsableCpus();
  if (usable < 2) GTEST_SKIP() << "one CPU: no helpers at all";
  const int first = std::min(usable - 1, 8);
  // Four usable CPUs give first = 3 and more = 0; ten give 8 and 1; sixteen give 8 and 2.
  const auto more = static_cast<size_t>(std::clamp(usable - 1 - first, 0, 2));
  testing::TempTree tree;
  MakeTree(tree);
  const UniqueFd fd(open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.Valid());
  constexpr std::chrono::hours kNever{1};
  size_t cheap = 0;
  size_t costly = 0;
  {
    EntryProber prober(kNever, kNever);
    cheap = ListRepeatedly(prober, fd);
  }
  {
    // Every probe counts as costly, none as slow.
    EntryProber prober(kNever, std::chrono::nanoseconds{0});
    costly = ListRepeatedly(prober, fd);
  }
  // Both counts include the process's other threads, which cancel out here.
  EXPECT_EQ(costly - cheap, more) << usable << " usable CPUs";
}

}  // namespace
}  // namespace norvask

/*
 * Lists one directory 40 times through a single reader and prober, checking each probe against the
 * entry name at the same index. Slots mixed up between threads would show as a wrong type or size.
 * The peak thread count then shows whether slow probes brought extra helpers.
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

TEST(EntryProberTest, ProbesThatWaitBringMoreHelpersAndEveryEntryStillComesOnce) {
  // With 2 usable CPUs this is 1, with 4 or more it is 2; the last check needs at least one helper
  // beyond it.
  const int cpu_helpers = std::min(UsableCpus() - 1, 2);
  if (cpu_helpers < 1) GTEST_SKIP() << "one CPU: no helpers at all";
  testing::TempTree tree;
  constexpr int kEntries = 300;
  for (int i = 0; i < kEntries; ++i) {
    if (i % 7 == 0) {
      tree.Dir("D" + std::to_string(i));
    } else {
      // The size repeats the number in the name, so F8 holds 8 bytes.
      tree.File("F" + std::to_string(i), i);
    }
  }
  const UniqueFd fd(open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.Valid());
  size_t most = 0;
  {
    // Every probe counts as slow: the helpers see a disk that waits.
    EntryProber prober(std::chrono::nanoseconds{0});
    DirReader reader;
    for (int run = 0; run < 40; ++run) {
      ASSERT_EQ(reader.Open(fd.Get(), run > 0), 0);
      ASSERT_EQ(reader.Size(), static_cast<size_t>(kEntries));
      prober.Start(fd.Get(), reader);
      for (size_t i = 0; i < reader.Size(); ++i) {
        const Probe& probe = prober.Get(i);
        const std::string name = reader.Names()[i].data();
        ASSERT_EQ(probe.err, 0) << name;
        EXPECT_EQ(S_ISDIR(probe.mode), name[0] == 'D') << name;
        if (name[0] == 'F') {
          EXPECT_EQ(probe.size, std::stoi(name.substr(1))) << name;
        }
      }
      prober.Stop(fd.Get());
      // Counted while the prober still exists, since its destruction ends the helpers.
      most = std::max(most, ThreadsOfThisProcess());
    }
  }
  const size_t after = ThreadsOfThisProcess();  // the prober's helpers are joined
  EXPECT_GT(most - after, static_cast<size_t>(cpu_helpers));
}

}  // namespace
}  // namespace norvask

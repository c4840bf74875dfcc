// Writing an entry must not allocate: the allocation counter counts every
// allocation made while the listing writes entries.
#include <gtest/gtest.h>

#include "app/state.h"
#include "platform/dos.h"
#include "report/entry_lines.h"
#include "support/alloc_counter.h"
#include "support/memory_devices.h"
#include "support/null_devices.h"
#include "walk/dir_stack.h"
#include "walk/scan.h"

namespace norvask::testing {
namespace {

// Carries the count out of the program function, which is passed to RunProgram as a plain function
// and has no other way to return it.
long g_counted = 0;

void WriteEntries() {
  dos::DirEntry entry;
  Assign(entry.name, "SYSDATA.BIN");
  entry.attr = 0x07;
  entry.size = 1234567890;
  entry.stamp = Stamp(1987, 12, 24, 12, 0);
  // Makes the printer output part of the measured work. The flag is global, so it is cleared again
  // below for later tests.
  PrintFlag = true;
  // Counting starts only once the entry is built, so the setup is not charged to the writes.
  StartCountingAllocations();
  for (int i = 0; i < 1000; ++i) {
    WriteLongEntry(entry);
    WriteWideEntry(entry, ColumnCount);
  }
  g_counted = StopCountingAllocations();
  PrintFlag = false;
}

TEST(EntryAllocation, WritingEntriesAllocatesNothing) {
  TestHost host;
  NullConsole console;
  NullPrinter printer;
  Host h;
  h.console = &console;
  h.printer = &printer;
  h.clock = &host.clock;
  h.speaker = &host.speaker;
  EXPECT_EQ(dos::RunProgram(h, &WriteEntries), 0);
  EXPECT_EQ(g_counted, 0);
}

void ScanRoot() {
  PathString root;
  Assign(root, "C:");
  StartCountingAllocations();
  ListDirectory(root, DirEntry, DirStack, ColumnCount);
  g_counted = StopCountingAllocations();
}

// The scan of a directory allocates no more for 2000 entries than for 2.
TEST(EntryAllocation, ScanCostDoesNotGrowWithEntries) {
  long counts[2] = {};
  const int sizes[2] = {2, 2000};
  for (int k = 0; k < 2; ++k) {
    auto volume = std::make_unique<MemoryVolume>();
    for (int i = 0; i < sizes[k]; ++i)
      volume->File("", "F" + std::to_string(i) + ".TXT", static_cast<uint64_t>(i));
    NullConsole console;
    NullPrinter printer;
    FixedClock clock;
    RecordingSpeaker speaker;
    Host h;
    // Index 2 is drive C:, the one ScanRoot lists.
    h.drives[2] = volume.get();
    h.console = &console;
    h.printer = &printer;
    h.clock = &clock;
    h.speaker = &speaker;
    ClearDirStack(DirStack);
    EXPECT_EQ(dos::RunProgram(h, &ScanRoot), 0);
    counts[k] = g_counted;
  }
  // Equal counts, not zero: starting a search may allocate a fixed amount, but a single allocation
  // per entry would make the counts differ by 1998.
  EXPECT_EQ(counts[0], counts[1]);
}

}  // namespace
}  // namespace norvask::testing

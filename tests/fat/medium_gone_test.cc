// A medium that goes during a run (a stick pulled, a disc taken out): the
// drive is not ready from then on and the run stops there, where a sector
// that cannot be read only ends its own directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "fat_image.h"
#include "platform/drives/drive_open.h"
#include "platform/media/block_reader.h"
#include "support/memory_devices.h"

namespace norvask {
namespace {

// Reads that touch [from, to) fail with `error`; all others go to the bytes.
class FailingRange final : public BlockReader {
 public:
  FailingRange(const std::vector<uint8_t>& bytes, uint64_t from, uint64_t to, int error)
      : base_(bytes), from_(from), to_(to), error_(error) {}
  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override {
    if (offset < to_ && offset + n > from_) return -error_;
    return base_.ReadAt(offset, buf, n);
  }
  [[nodiscard]] uint64_t Size() const override { return base_.Size(); }

 private:
  MemoryBlockReader base_;
  uint64_t from_, to_;
  int error_;
};

TEST(MediumGoneTest, AMediumGoneStopsTheRunNotReadyWhereABadSectorEndsOneDirectory) {
  const std::vector<uint8_t> bytes = fattest::TreeBuilder().bytes();
  // DOCS\OLD's one cluster: the FAT12 test tree has 512-byte clusters after
  // one reserved sector, two FATs of two sectors and a 32-entry root.
  const size_t old_entry = fattest::FindEntry(bytes, "OLD        ");
  ASSERT_NE(old_entry, SIZE_MAX);
  const uint32_t cluster = fattest::GetLe16(bytes, old_entry + 26);
  const uint64_t data = 512 * (1 + 2 * 2 + 2);
  const uint64_t at = data + uint64_t{512} * (cluster - 2);
  struct Case {
    int error;
    int exit_code;
    bool rest_listed;  // \SECRET's heading comes after \DOCS\OLD's
  };
  for (const Case c : {Case{EIO, 0, true}, Case{ENODEV, 152, false}, Case{ENOMEDIUM, 152, false}}) {
    std::string why;
    auto volume = OpenVolumeOn(std::make_shared<FailingRange>(bytes, at, at + 512, c.error),
                               PartitionChoice::Automatic(), &why);
    ASSERT_EQ(volume->Ready(), kOk) << why;
    testing::TestHost devices;
    devices.Mount('D', *volume);
    EXPECT_EQ(devices.Run("D:"), c.exit_code) << c.error;
    const std::string screen = devices.screen.SinceClear();
    EXPECT_NE(screen.find("The Files in SubDir  \\DOCS\\OLD Are: "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("DEEP"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Runtime error 152 at WalkTree.") != std::string::npos, !c.rest_listed) << screen;
    EXPECT_EQ(screen.find("Space Info:") != std::string::npos, c.rest_listed) << screen;
    EXPECT_EQ(volume->Ready(), c.rest_listed ? kOk : kNotReady) << c.error;
  }
}

}  // namespace
}  // namespace norvask

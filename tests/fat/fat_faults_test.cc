// A medium that fails: reads from a chosen offset on give an I/O error; a
// read of an image file that the system interrupts or cuts short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "fat_image.h"
#include "platform/drives/drive_open.h"
#include "platform/fat/fat_geometry.h"
#include "platform/media/block_reader.h"
#include "support/dos_status_print.h"

namespace norvask {
namespace {

// Reads that touch [fail_from, fail_to) fail; all others go to the base.
class FailingReader final : public BlockReader {
 public:
  FailingReader(std::unique_ptr<BlockReader> base, uint64_t fail_from, uint64_t fail_to)
      : base_(std::move(base)), from_(fail_from), to_(fail_to) {}
  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override {
    if (offset < to_ && offset + n > from_) return -1;
    return base_->ReadAt(offset, buf, n);
  }
  [[nodiscard]] uint64_t Size() const override { return base_->Size(); }

 private:
  std::unique_ptr<BlockReader> base_;
  uint64_t from_, to_;
};

// The test tree on FAT12 and on the smallest FAT16 volume (4,161 clusters).
class FatFaultsTest : public ::testing::TestWithParam<testing::FatLayout> {};

TEST_P(FatFaultsTest, ReadErrorsEndWhatTheyTouchAndNothingElse) {
  const std::vector<uint8_t> bytes = fattest::TreeBuilder(GetParam()).bytes();
  FatGeometry g;
  std::string why;
  MemoryBlockReader plain(bytes);
  ASSERT_TRUE(ReadFatGeometry(plain, &g, &why)) << why;
  ASSERT_EQ(g.type, GetParam().bits == 12 ? FatType::kFat12 : FatType::kFat16);
  const uint32_t old = fattest::GetLe16(bytes, fattest::FindEntry(bytes, "OLD        ") + 26);
  auto open = [&](uint64_t from, uint64_t to) {
    auto reader = std::make_unique<FailingReader>(std::make_unique<MemoryBlockReader>(bytes), from, to);
    return OpenVolumeOn(std::move(reader), PartitionChoice::Automatic(), &why);
  };

  EXPECT_EQ(open(0, 512)->Ready(), kNotReady);
  EXPECT_NE(why.find("cannot be read"), std::string::npos) << why;

  auto volume = open(g.ClusterOffset(old), g.ClusterOffset(old) + g.cluster_bytes);
  ASSERT_EQ(volume->Ready(), kOk);
  EXPECT_EQ(volume->CheckDir("\\DOCS\\OLD"), kOk);
  EXPECT_TRUE(fattest::List(*volume, "\\DOCS\\OLD").empty());
  EXPECT_EQ(fattest::List(*volume, "\\DOCS").size(), 4U);
  EXPECT_EQ(fattest::Walk(*volume).size(), 12U);  // all but the three entries of DOCS\OLD

  auto no_fat = open(g.fat_offset, g.fat_offset + g.fat_bytes);
  ASSERT_EQ(no_fat->Ready(), kOk);
  EXPECT_EQ(no_fat->Space().free, -1);
  EXPECT_EQ(no_fat->Space().total, static_cast<int64_t>(g.cluster_count) * g.cluster_bytes);
  EXPECT_EQ(fattest::List(*no_fat, "").size(), 8U);  // the fixed root needs no FAT
}

INSTANTIATE_TEST_SUITE_P(Types, FatFaultsTest,
                         ::testing::Values(fattest::kTreeLayout, testing::FatLayout{16, 4200, 1, 64}),
                         [](const ::testing::TestParamInfo<testing::FatLayout>& layout) {
                           return "Fat" + std::to_string(layout.param.bits);
                         });

// A pread(2) that is interrupted before every call it lets through, and
// reads at most 100 bytes at a time; or, told to, fails for good.
int g_pread_calls = 0;
ssize_t InterruptedShortPread(int fd, void* buf, size_t n, off_t offset) {
  if (++g_pread_calls % 2 == 1) {
    errno = EINTR;
    return -1;
  }
  return ::pread(fd, buf, n < 100 ? n : 100, offset);
}
ssize_t FailingPread(int /*fd*/, void* /*buf*/, size_t /*n*/, off_t /*offset*/) {
  ++g_pread_calls;
  errno = EIO;
  return -1;
}

TEST(FileBlockReaderTest, RetriesInterruptedAndShortReadsUntilAllIsRead) {
  fattest::ScratchDir scratch;
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  const std::string path = scratch.Path("image.img");
  fattest::WriteBytes(path, bytes);
  std::string why;
  auto reader = FileBlockReader::Open(path, &why);
  ASSERT_NE(reader, nullptr) << why;
  reader->UsePread(&InterruptedShortPread);
  g_pread_calls = 0;
  std::vector<uint8_t> got(600);
  ASSERT_EQ(reader->ReadAt(300, got.data(), got.size()), 600);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 300));
  EXPECT_EQ(g_pread_calls, 12);  // six reads of 100 bytes, each after an interruption
  EXPECT_EQ(reader->ReadAt(900, got.data(), got.size()), 100);  // the end of the file
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 100, bytes.begin() + 900));

  reader->UsePread(&FailingPread);
  g_pread_calls = 0;
  EXPECT_EQ(reader->ReadAt(0, got.data(), 10), -EIO);  // the error comes with its number
  EXPECT_EQ(g_pread_calls, 1);                         // a failure other than EINTR is not retried
}

}  // namespace
}  // namespace norvask

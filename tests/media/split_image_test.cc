// A raw image in numbered pieces read as one: every read across every
// boundary between pieces gives the whole image's bytes, and a piece that
// changes size once counted makes reads fail rather than shift.
#include "platform/media/split_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "media_files.h"
#include "platform/media/image_source.h"

namespace norvask {
namespace {

using mediatest::ScratchDir;

// Pieces of unequal sizes, one of a single byte, one of a sector and more.
constexpr size_t kPieces[] = {700, 1, 2048, 3, 513, 1500};

class SplitImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    size_t total = 0;
    for (const size_t n : kPieces) total += n;
    whole_ = mediatest::Pattern(total, 7);
    size_t at = 0;
    for (size_t k = 0; k < std::size(kPieces); ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "disk.%03zu", k + 1);
      paths_.push_back(scratch_.Path(name));
      mediatest::WriteBytes(paths_.back(),
                            std::vector<uint8_t>(whole_.begin() + static_cast<long>(at),
                                                 whole_.begin() + static_cast<long>(at + kPieces[k])));
      at += kPieces[k];
      boundaries_.push_back(at);
    }
    boundaries_.pop_back();  // the end of the last piece is the end of the image
  }
  ImageSource Open() const { return OpenImageSource(paths_[0], mediatest::StatOf(paths_[0])); }

  ScratchDir scratch_;
  std::vector<uint8_t> whole_;
  std::vector<std::string> paths_;
  std::vector<size_t> boundaries_;  // where each piece after the first begins
};

TEST_F(SplitImageTest, EveryReadAcrossEveryBoundaryGivesTheWholeImagesBytes) {
  ImageSource source = Open();
  ASSERT_NE(source.reader, nullptr) << source.why;
  EXPECT_EQ(source.kind, SourceKind::kPieces);
  ASSERT_EQ(source.reader->Size(), whole_.size());
  constexpr size_t kAround = 6;    // starts from boundary - kAround to boundary + kAround
  constexpr size_t kLongest = 24;  // reads of 1 to kLongest bytes, and of the whole rest
  std::vector<uint8_t> got(whole_.size() + 1);
  // Forward through the image, then backward: the reader moves between its
  // pieces both ways.
  std::vector<size_t> order = boundaries_;
  order.insert(order.end(), boundaries_.rbegin(), boundaries_.rend());
  for (const size_t boundary : order) {
    for (size_t start = boundary - std::min(boundary, kAround); start <= boundary + kAround; ++start) {
      for (size_t n = 1; n <= kLongest + 1; ++n) {
        const size_t want = n <= kLongest ? n : whole_.size() + 1;  // the last read asks past the end
        const size_t expected = std::min(want, whole_.size() - start);
        std::fill(got.begin(), got.end(), 0xA5);
        ASSERT_EQ(source.reader->ReadAt(start, got.data(), want), static_cast<int64_t>(expected))
            << "at " << start << ", " << want << " bytes";
        ASSERT_EQ(std::memcmp(got.data(), whole_.data() + start, expected), 0)
            << "at " << start << ", " << want << " bytes";
        ASSERT_EQ(got[expected], 0xA5) << "a byte past the read at " << start << ", " << want << " bytes";
      }
    }
  }
  EXPECT_EQ(source.reader->ReadAt(whole_.size(), got.data(), 10), 0);  // past the end
}

TEST_F(SplitImageTest, APieceThatChangesSizeMakesReadsFailNeverShift) {
  struct Case {
    const char* what;
    size_t piece;  // 0-based
    long change;   // bytes added (or taken when negative)
  };
  const Case cases[] = {
      {"a middle piece cut short", 2, -1},
      {"a middle piece grown", 2, 1},
      {"the piece being read cut short", 0, -1},
      {"the last piece cut short", 5, -100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();  // the pieces as they were
    ImageSource source = Open();
    ASSERT_NE(source.reader, nullptr) << source.why;
    std::vector<uint8_t> got(whole_.size());
    ASSERT_EQ(source.reader->ReadAt(0, got.data(), 100), 100);  // the first piece is open
    ASSERT_EQ(::truncate(paths_[c.piece].c_str(),
                         static_cast<off_t>(static_cast<long>(kPieces[c.piece]) + c.change)),
              0);
    const size_t piece_start = c.piece == 0 ? 0 : boundaries_[c.piece - 1];
    const size_t piece_end = piece_start + kPieces[c.piece];
    // A read of the whole changed piece fails.
    EXPECT_LT(source.reader->ReadAt(piece_start, got.data(), piece_end - piece_start), 0);
    // Every other read fails or gives the bytes as they were; one that
    // touches a piece opened after the change fails.
    for (size_t start = 0; start < whole_.size(); start += 97) {
      const size_t n = std::min<size_t>(600, whole_.size() - start);
      const int64_t r = source.reader->ReadAt(start, got.data(), n);
      if (r < 0) continue;
      ASSERT_EQ(r, static_cast<int64_t>(n)) << start;
      ASSERT_EQ(std::memcmp(got.data(), whole_.data() + start, n), 0) << "shifted bytes at " << start;
      const bool touches = start < piece_end && start + n > piece_start;
      if (touches && c.piece != 0)
        ADD_FAILURE() << "a read of the changed piece at " << start << " succeeded";
    }
  }
}

}  // namespace
}  // namespace norvask

// The files an image source lists are every file it reads, by device and
// inode, and no other: the printer is refused when it names any of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "container_files.h"
#include "media_files.h"
#include "platform/media/image_source.h"

namespace norvask {
namespace {

using mediatest::ScratchDir;

// That is 3145728 bytes, which also make 1536 sectors of 2048 for the CUE track and two halves of
// 3072 sectors of 512 for the VMDK extents.
constexpr size_t kBytes = 3 << 20;  // three segments of EWF's smallest

// Builds each image from the same bytes in a folder of its own, opens its first file, and checks
// the kind, the bytes read and the set of files listed. Comparing whole sets catches a file left
// out as well as one too many.
TEST(ImageFilesTest, EverySourceListsEachFileItReads) {
  struct Case {
    const char* kind;
    // Cases without this run even where the tools are not installed.
    bool needs_tools;
    // Makes the image in `dir` (beside an unrelated file); gives the path to
    // open first, then every file it is read from.
    std::function<std::vector<std::string>(const std::string& dir, const std::string& raw)> make;
    SourceKind source_kind;
  };
  const Case cases[] = {
      {"pieces", false,
       [](const std::string& dir, const std::string& raw) {
         const std::vector<uint8_t> bytes = mediatest::ReadBytes(raw);
         // 300000 + 1 + 2845727 = 3145728: the pieces cover the raw file without a gap, one of
         // them a single byte.
         const size_t sizes[] = {300000, 1, kBytes - 300001};
         std::vector<std::string> pieces;
         size_t at = 0;
         for (size_t k = 0; k < std::size(sizes); ++k) {
           pieces.push_back(dir + "/disk.00" + std::to_string(k + 1));
           mediatest::WriteBytes(pieces.back(), {bytes.begin() + static_cast<long>(at),
                                                 bytes.begin() + static_cast<long>(at + sizes[k])});
           at += sizes[k];
         }
         return pieces;
       },
       SourceKind::kPieces},
      {"CUE sheet and its BIN", false,
       [](const std::string& dir, const std::string& raw) {
         // The BIN lies below the sheet's folder, and is a copy rather than the raw file itself,
         // so it has an inode of its own.
         std::filesystem::create_directory(dir + "/bins");
         std::filesystem::copy_file(raw, dir + "/bins/disc.bin");
         // MODE1/2048 sectors hold data alone, so the BIN is the raw image byte for byte.
         const std::string sheet =
             "FILE \"bins/disc.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
         mediatest::WriteBytes(dir + "/disc.cue", {sheet.begin(), sheet.end()});
         return std::vector<std::string>{dir + "/disc.cue", dir + "/bins/disc.bin"};
       },
       SourceKind::kCueSheet},
      {"VMDK descriptor and its extents", false,
       [](const std::string& dir, const std::string& raw) {
         const std::vector<uint8_t> bytes = mediatest::ReadBytes(raw);
         mediatest::WriteBytes(dir + "/a-flat.vmdk", {bytes.begin(), bytes.begin() + kBytes / 2});
         mediatest::WriteBytes(dir + "/b-flat.vmdk", {bytes.begin() + kBytes / 2, bytes.end()});
         // The count is for each extent: half the bytes over 512, which is kBytes / 1024.
         const std::string d = mediatest::VmdkDescriptor({"a-flat.vmdk", "b-flat.vmdk"}, kBytes / 1024);
         mediatest::WriteBytes(dir + "/disk.vmdk", {d.begin(), d.end()});
         return std::vector<std::string>{dir + "/disk.vmdk", dir + "/a-flat.vmdk", dir + "/b-flat.vmdk"};
       },
       SourceKind::kContainer},
      {"EWF set", true,
       [](const std::string& dir, const std::string& raw) {
         std::vector<std::string> set = mediatest::EwfSet(raw, dir + "/disk", 1 << 20);
         // With a single segment the case would say nothing of the further files.
         EXPECT_GE(set.size(), 2U);
         return set;
       },
       SourceKind::kContainer},
      {"qcow2 overlay on an overlay on an image", true,
       [](const std::string& dir, const std::string& raw) {
         EXPECT_TRUE(mediatest::Convert(raw, "qcow2", dir + "/base.qcow2"));
         // Both overlays are left empty, so the bytes read must come through two levels from
         // base.qcow2.
         EXPECT_TRUE(mediatest::QcowOverlay(dir + "/mid.qcow2", "base.qcow2", kBytes));
         EXPECT_TRUE(mediatest::QcowOverlay(dir + "/top.qcow2", "mid.qcow2", kBytes));
         return std::vector<std::string>{dir + "/top.qcow2", dir + "/mid.qcow2", dir + "/base.qcow2"};
       },
       SourceKind::kContainer},
      {"differencing VHD and its parent", true,
       [](const std::string& dir, const std::string& raw) {
         EXPECT_TRUE(mediatest::Convert(raw, "vpc", dir + "/base.vhd"));
         // Another VHD beside, looked at for its identifier but not read.
         EXPECT_TRUE(mediatest::Convert(raw, "vpc", dir + "/other.vhd"));
         // This disk holds the same bytes as the parent, so only the comparison of inodes would
         // show that it had been read instead.
         mediatest::SetVhdId(dir + "/other.vhd", std::vector<uint8_t>(16, 0x42));
         // Made after base.vhd, whose identifier it needs; no data is written to it, so what it
         // reads as is the parent's.
         EXPECT_TRUE(mediatest::DifferencingVhd(dir + "/child.vhd", mediatest::VhdId(dir + "/base.vhd"),
                                                "base.vhd", kBytes));
         return std::vector<std::string>{dir + "/child.vhd", dir + "/base.vhd"};
       },
       SourceKind::kContainer},
  };
  const bool tools = mediatest::ContainerToolsPresent();
  const std::vector<uint8_t> bytes = mediatest::Pattern(kBytes, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    if (c.needs_tools && !tools) continue;
    ScratchDir scratch;
    const std::string dir = scratch.Path("img");
    std::filesystem::create_directory(dir);
    mediatest::WriteBytes(scratch.Path("disk.raw"), bytes);
    // Must not turn up among the source's files.
    mediatest::WriteBytes(dir + "/notes.txt", {'x'});
    const std::vector<std::string> files = c.make(dir, scratch.Path("disk.raw"));
    // EwfSet gives no names on failure, and files[0] needs one.
    ASSERT_FALSE(files.empty());
    ImageSource source = OpenImageSource(files[0], mediatest::StatOf(files[0]));
    ASSERT_NE(source.reader, nullptr) << source.why;
    EXPECT_EQ(source.kind, c.source_kind);
    // The source reads what was put in.
    std::vector<uint8_t> got(kBytes);
    ASSERT_EQ(source.reader->ReadAt(0, got.data(), got.size()), static_cast<int64_t>(kBytes));
    EXPECT_TRUE(got == bytes);
    // These are sets, so order does not count; IdsOfPaths also fails the test for a path that is
    // not there.
    EXPECT_EQ(mediatest::IdsOf(source.files), mediatest::IdsOfPaths(files));
  }
}

}  // namespace
}  // namespace norvask

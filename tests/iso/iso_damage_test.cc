// Crafted damage: a level 1 disc patched byte by byte in memory. A bad
// descriptor makes the drive not ready; a bad record ends its directory at
// the last good record; a directory that leads back is listed with the
// system bit and never entered.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "iso_image.h"
#include "platform/drives/drive_open.h"
#include "platform/media/block_reader.h"
#include "support/dos_status_print.h"

namespace norvask {
namespace {

using fattest::List;
using fattest::Walk;
using isotest::FindRecord;
using isotest::GetLe32;
using isotest::PutBoth32;

// The ISO 9660 volume descriptors begin at sector 16 of 2048 bytes, so the primary one starts at
// byte 32768.
constexpr size_t kPvd = 16 * 2048;
// The primary descriptor carries a copy of the root's directory record at byte 156. Inside a
// record the patches below use +2 for the first block, +10 for the data length, +25 for the flags
// and +32 for the name's length.
constexpr size_t kRootRecord = kPvd + 156;

class IsoDamageTest : public ::testing::Test {
 public:
  // Searches `bytes_` as it is now, earlier patches included. The id is the name as stored on the
  // disc, with its version, such as "PARTA.DAT;1".
  size_t Record(std::string_view id) const {
    const size_t at = FindRecord(bytes_, id);
    EXPECT_NE(at, SIZE_MAX) << id;
    return at;
  }
  // Reads the little-endian half of the record's first-block field; times 2048 it is a byte offset
  // in the image.
  uint32_t BlockOf(std::string_view id) const { return GetLe32(bytes_, Record(id) + 2); }
  // Opens the bytes as they stand, so a test patches `bytes_` first and opens afterwards.
  std::unique_ptr<Volume> Open(std::string* why = nullptr) const {
    return OpenVolumeOn(std::make_shared<MemoryBlockReader>(bytes_), PartitionChoice::Automatic(), why);
  }
  // The names of a listing, without attributes, sizes and stamps.
  std::vector<std::string> Names(std::string_view dir) const {
    // A listing line starts with the name, so what precedes the first space is kept; for the root
    // the first line is the volume label.
    auto volume = Open();
    std::vector<std::string> out;
    for (const std::string& line : List(*volume, dir)) out.push_back(line.substr(0, line.find(' ')));
    return out;
  }

  // Must stay declared ahead of `bytes_`, which is initialised from it. Being const, it lets a
  // test with several cases start each from the undamaged disc.
  const std::vector<uint8_t> base_ = isotest::TreeDisc(1, "DAMAGED");
  std::vector<uint8_t> bytes_ = base_;
};

TEST_F(IsoDamageTest, ABadDescriptorMakesTheDriveNotReady) {
  struct Case {
    const char* why;
    std::function<void(std::vector<uint8_t>&)> patch;
  };
  // Where the message depends on both byte orders: 2048 is stored as 00 08 at bytes 128 and 129,
  // then 08 00 at 130 and 131. Clearing 129 and 130 makes both halves 0, while a 4 at 130 leaves
  // 2048 in one half and 1024 in the other. Flipping a bit of byte 80 likewise makes the two
  // halves of the space size disagree.
  const Case cases[] = {
      {"a volume descriptor is damaged", [](auto& b) { b[kPvd] = 2, b[kPvd + 2048 + 1] = 'X'; }},
      {"no primary volume descriptor", [](auto& b) { b[kPvd] = 2; }},
      {"unknown primary volume descriptor version", [](auto& b) { b[kPvd + 6] = 2; }},
      {"the logical block size is not 512, 1024 or 2048", [](auto& b) { b[kPvd + 129] = b[kPvd + 130] = 0; }},
      {"the logical block size is not 512, 1024 or 2048",
       [](auto& b) { b[kPvd + 130] = 4; }},  // the orders differ
      {"the volume space size is damaged", [](auto& b) { b[kPvd + 80] ^= 1; }},
      {"the root directory record is damaged", [](auto& b) { b[kRootRecord + 25] = 0; }},
      {"the root directory lies outside the image",
       [](auto& b) { PutBoth32(b, kRootRecord + 2, 0x00FFFFFF); }},
      {"the root directory lies outside the image", [](auto& b) { PutBoth32(b, kRootRecord + 10, 0); }},
      {"the volume descriptors cannot be read", [](auto& b) { b.resize(kPvd + 1000); }},
  };
  for (const Case& c : cases) {
    // Undoes the previous case whole, its resize included, so that each message comes from one
    // patch alone.
    bytes_ = base_;
    c.patch(bytes_);
    std::string why;
    auto volume = Open(&why);
    EXPECT_EQ(volume->Ready(), kNotReady) << c.why;
    EXPECT_EQ(volume->CheckDir(""), kNotReady) << c.why;
    EXPECT_EQ(volume->OpenDir(""), kNotReady) << c.why;
    EXPECT_EQ(why, std::string("bad ISO 9660 volume: ") + c.why);
  }
}

TEST_F(IsoDamageTest, ABadRecordEndsItsDirectoryAtTheLastGoodOne) {
  struct Case {
    const char* what;
    const char* record;
    std::function<void(std::vector<uint8_t>&, size_t)> patch;
  };
  // The record of PARTA.DAT;1 needs at least 33 + 11 = 44 bytes, so a length of 40 cuts into its
  // name and 20 is less than the fixed part alone. A one-byte name of value 0 is how ISO 9660
  // writes ".", which a plain file may not use.
  const Case cases[] = {
      {"a file's data past the end", "PARTA.DAT;1",
       [](auto& b, size_t r) { PutBoth32(b, r + 2, 0x00FFFFFF); }},
      {"a file's length past the end", "PARTA.DAT;1",
       [](auto& b, size_t r) { PutBoth32(b, r + 10, 0x7FFFFFFF); }},
      {"a record shorter than its name", "PARTA.DAT;1", [](auto& b, size_t r) { b[r] = 40; }},
      {"a record too short to be one", "PARTA.DAT;1", [](auto& b, size_t r) { b[r] = 20; }},
      {"an empty name", "PARTA.DAT;1", [](auto& b, size_t r) { b[r + 32] = 0; }},
      {"a file named like \".\"", "PARTA.DAT;1", [](auto& b, size_t r) { b[r + 32] = 1, b[r + 33] = 0; }},
  };
  // Records lie in name order, so damage to PARTA.DAT also hides the intact PARTB.DAT, README.TXT
  // and SECRET.TXT behind it.
  const std::vector<std::string> before = {"DAMAGED", "D1", "DOCS", "LONG_FIL.TXT", "NOEXT"};
  for (const Case& c : cases) {
    bytes_ = base_;
    c.patch(bytes_, Record(c.record));
    EXPECT_EQ(Names(""), before) << c.what;
  }
  // A subdirectory's own records: DOCS keeps "." and "..", loses NOTE.TXT on.
  bytes_ = base_;
  // OLD sorts after NOTE.TXT, so this undamaged subdirectory is lost along with the file.
  PutBoth32(bytes_, Record("NOTE.TXT;1") + 2, 0x00FFFFFF);
  EXPECT_EQ(Names("\\DOCS"), (std::vector<std::string>{".", ".."}));
}

TEST_F(IsoDamageTest, DirectoriesThatLeadBackAreListedWithTheSystemBitAndNotEntered) {
  struct Case {
    const char* what;
    std::function<void(IsoDamageTest&)> patch;
    std::vector<std::string> listed;  // the directory lines of the walk
  };
  // Taken from `base_` and captured by value, so it stays the true root block whatever a patch
  // does to `bytes_`.
  const uint32_t root = GetLe32(base_, kRootRecord + 2);
  const Case cases[] = {
      {"the root again",
       [root](IsoDamageTest& t) { PutBoth32(t.bytes_, t.Record("DOCS") + 2, root); },
       {"\\D1 10", "\\DOCS 14"}},
      {"its own parent",
       [](IsoDamageTest& t) { PutBoth32(t.bytes_, t.Record("OLD") + 2, t.BlockOf("DOCS")); },
       {"\\D1 10", "\\DOCS 10", "\\DOCS\\OLD 14"}},
      {"a second entry of one directory",  // D1 is DOCS too: DOCS is the second
       [](IsoDamageTest& t) {
         // Both the block and the length are copied, which makes D1 and DOCS name exactly the same
         // extent. D1 is met first and stays a plain directory with OLD below it; DOCS comes
         // second and gets the system bit.
         PutBoth32(t.bytes_, t.Record("D1") + 2, t.BlockOf("DOCS"));
         PutBoth32(t.bytes_, t.Record("D1") + 10, GetLe32(t.bytes_, t.Record("DOCS") + 10));
       },
       {"\\D1 10", "\\DOCS 14", "\\D1\\OLD 10"}},
      {"a directory whose \"..\" names another parent",
       [](IsoDamageTest& t) {
         // The first record of a directory is "." and its first byte is its own length, so adding
         // that byte to the start of DOCS reaches the ".." record. DOCS itself is still expected
         // as 10; the bit shows on OLD below it.
         const size_t docs = static_cast<size_t>(t.BlockOf("DOCS")) * 2048;
         PutBoth32(t.bytes_, docs + t.bytes_[docs] + 2, t.BlockOf("D1"));  // DOCS's ".." is D1
       },
       {"\\D1 10", "\\DOCS 10", "\\DOCS\\OLD 14"}},
  };
  for (const Case& c : cases) {
    bytes_ = base_;
    c.patch(*this);
    auto volume = Open();
    std::vector<std::string> dirs;  // "PATH attr" of the subdirectories, the deep chain below D1 aside
    // A walk line is path, hexadecimal attributes and size. "\\DOCS\\OLD\\DEEP.DAT 21 70000" is
    // cut at its last space, and the 21 then rules it out. Attribute 10 is a directory, 14 a
    // directory with the system bit (10 + 04).
    for (const std::string& line : Walk(*volume)) {
      const size_t size_at = line.rfind(' ');
      const std::string path_attr = line.substr(0, size_at);
      const std::string attr = path_attr.substr(path_attr.size() - 2);
      const std::string name = path_attr.substr(path_attr.rfind('\\') + 1);
      if ((attr == "10" || attr == "14") && name[0] != '.' && line.find("D2") == std::string::npos)
        dirs.push_back(path_attr);
    }
    // The order counts as well: the walk gives the entries of a directory before it goes down into
    // them.
    EXPECT_EQ(dirs, c.listed) << c.what;
  }
}

TEST_F(IsoDamageTest, ATruncatedDiscListsWhatItStillHolds) {
  // The undamaged disc is walked before `bytes_` is cut, as its listing is the measure for the cut
  // one.
  auto whole = Open();
  const std::vector<std::string> full = Walk(*whole);
  // Cut where DEEP.DAT's data begins: what is listed is what the whole disc
  // lists, DEEP.DAT not among it.
  bytes_.resize(static_cast<size_t>(BlockOf("DEEP.DAT;1")) * 2048);
  // The volume must still be ready, so the descriptors and the root directory have to lie before
  // the cut.
  auto volume = Open();
  ASSERT_EQ(volume->Ready(), kOk);
  const std::vector<std::string> got = Walk(*volume);
  EXPECT_FALSE(got.empty());
  for (const std::string& line : got)
    EXPECT_NE(std::find(full.begin(), full.end(), line), full.end()) << line;
  // Searches for the very line an intact disc gives: attributes 21 are read-only (01) plus archive
  // (20).
  EXPECT_EQ(std::find(got.begin(), got.end(), "\\DOCS\\OLD\\DEEP.DAT 21 70000"), got.end());
}

}  // namespace
}  // namespace norvask

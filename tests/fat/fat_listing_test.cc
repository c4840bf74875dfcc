// The listing program run in-process over FAT volumes, through the DOS
// services: the label in the header, every directory, the space line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fat_image.h"
#include "platform/dos.h"
#include "platform/drives/drive_open.h"
#include "platform/media/block_reader.h"
#include "support/memory_devices.h"

namespace norvask {
namespace {

// A volume that stops being ready after `most` listings, so that a walk going
// round ends (with a run-time stop) instead of running for hours.
class BoundedVolume final : public Volume {
 public:
  BoundedVolume(Volume& inner, int most) : inner_(inner), left_(most) {}
  DosStatus Ready() override { return inner_.Ready(); }
  DosStatus CheckDir(std::string_view dir, const DirId* id = nullptr) override {
    return inner_.CheckDir(dir, id);
  }
  DosStatus OpenDir(std::string_view dir, const DirId* id = nullptr) override {
    if (left_-- <= 0) return kNotReady;
    return inner_.OpenDir(dir, id);
  }
  DosStatus NextEntry(VolumeEntry* entry) override { return inner_.NextEntry(entry); }
  DosStatus NextEntries(VolumeEntry* entries, size_t room, size_t* count) override {
    return inner_.NextEntries(entries, room, count);
  }
  VolumeSpace Space() override { return inner_.Space(); }
  bool Claim(const DirId& id) override { return inner_.Claim(id); }

 private:
  Volume& inner_;
  int left_;
};

// Runs the listing of drive D: on `volume`; gives the exit code and the screen.
int RunOn(Volume& volume, std::string* screen_text) {
  testing::TestHost devices;
  BoundedVolume bounded(volume, 10000);
  devices.Mount('D', bounded);
  const int code = devices.Run("D:");
  *screen_text = devices.screen.SinceClear();
  return code;
}

TEST(FatListingTest, TheWholeTreeOfAnImageIsListedWithItsLabel) {
  fattest::ScratchDir scratch;
  const std::string img =
      fattest::TreeBuilder({12, 2880, 1, 224}).WriteTo(scratch.Path("tree.img"));  // 1440 KiB
  std::string why;
  auto volume = OpenImageVolume(img, PartitionChoice::Number(0), &why);
  std::string screen;
  ASSERT_EQ(RunOn(*volume, &screen), 0) << screen;
  const VolumeSpace space = volume->Space();
  for (const std::string& line : {
           std::string("Volume Name is : WORKDISK\r\n"),
           std::string("README    TXT        1234  21 Dec 90  9:05a"),
           std::string("LONGFI~1  TXT           2  21 Dec 90  9:05a"),
           std::string("The Files in SubDir  \\DOCS\\OLD Are: "),
           std::string("DEEP      DAT       70000  21 Dec 90  9:05a"),
           std::to_string(space.free) + " Free Space = " + std::to_string(space.total) + " Total Space\r\n",
       }) {
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  }
  EXPECT_EQ(screen.find("KEY"), std::string::npos);  // SECRET is hidden: listed, not entered
}

// The header's volume lines come from the label's 11-byte field: an all-blank
// field (as a label tool leaves it) is no label; a leading space still shows.
TEST(FatListingTest, TheHeaderShowsTheLabelAsItsFieldMakesIt) {
  const std::vector<uint8_t> original = fattest::TreeBuilder().bytes();
  const size_t label = fattest::FindEntry(original, "WORKDISK   ");
  ASSERT_NE(label, SIZE_MAX);
  const struct {
    const char* field;
    const char* shown;  // nullptr: no volume lines
  } cases[] = {
      {"WORKDISK   ", "WORKDISK"},
      {"           ", nullptr},
      {" DISK      ", "_DISK"},
      {"        ONE", "_.ONE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    std::vector<uint8_t> bytes = original;
    std::copy(c.field, c.field + 11, bytes.begin() + static_cast<std::ptrdiff_t>(label));
    auto volume =
        OpenVolumeOn(std::make_shared<MemoryBlockReader>(bytes), PartitionChoice::Number(0), nullptr);
    std::string screen;
    ASSERT_EQ(RunOn(*volume, &screen), 0) << screen;
    if (c.shown == nullptr) {
      EXPECT_EQ(screen.find("Volume Name"), std::string::npos) << screen;
    } else {
      EXPECT_NE(screen.find(std::string("Volume Name is : ") + c.shown + "\r\n"), std::string::npos)
          << screen;
    }
    EXPECT_NE(screen.find("README    TXT"), std::string::npos);  // the listing itself is whole
  }
}

TEST(FatListingTest, ADirectoryThatPointsAtTheRootEndsTheRunNormally) {
  std::vector<uint8_t> bytes = fattest::TreeBuilder().bytes();
  const size_t old = fattest::FindEntry(bytes, "OLD        ");
  ASSERT_NE(old, SIZE_MAX);
  fattest::PutLe16(bytes, old + 26, 0);  // DOCS\OLD is the root again
  auto volume = OpenVolumeOn(std::make_shared<MemoryBlockReader>(bytes), PartitionChoice::Number(0), nullptr);
  std::string screen;
  ASSERT_EQ(RunOn(*volume, &screen), 0) << screen;
  EXPECT_EQ(screen.find("\\DOCS\\OLD Are"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Space Info:"), std::string::npos) << screen;
}

// Adds `dirs` (paths below the root, "/" between names, parents first) to
// `fat`, each holding an empty file named after it.
void AddDirs(testing::FatBuilder& fat, const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    const size_t cut = dir.rfind('/');
    std::string parent = cut == std::string::npos ? "" : "\\" + dir.substr(0, cut);
    std::replace(parent.begin(), parent.end(), '/', '\\');
    const std::string name = dir.substr(cut + 1);
    fat.Dir(parent, name);
    fat.File(parent + "\\" + name, name + ".TXT", 0);
  }
}

// A volume of `dirs` as AddDirs makes them, patched by `patch` into `bytes`.
std::unique_ptr<Volume> Crafted(const std::vector<std::string>& dirs,
                                const std::function<void(std::vector<uint8_t>&)>& patch,
                                std::vector<uint8_t>& bytes) {
  testing::FatBuilder fat;
  AddDirs(fat, dirs);
  bytes = fat.bytes();
  patch(bytes);
  return OpenVolumeOn(std::make_shared<MemoryBlockReader>(bytes), PartitionChoice::Number(0), nullptr);
}

// Every directory entry whose name field is `field`.
std::vector<size_t> EntriesNamed(const std::vector<uint8_t>& bytes, std::string_view field) {
  std::vector<size_t> found;
  for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
    if (std::memcmp(bytes.data() + at, field.data(), 11) == 0 && (bytes[at + 11] & 0x10) != 0)
      found.push_back(at);
  }
  return found;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each directory holds a second directory of the same name as its
// subdirectory, alternately in the same case and in lower case: listed with
// the system bit, never entered, so twenty levels list twenty headings, not
// a million.
TEST(FatListingTest, ASecondDirectoryOfTheSameNameIsListedAndNeverEntered) {
  std::vector<std::string> dirs;
  std::string path;
  for (int level = 1; level <= 20; ++level) {
    dirs.push_back(path + "N");
    dirs.push_back(path + "T");  // the twin
    path += "N/";
  }
  std::vector<uint8_t> bytes;
  auto volume = Crafted(
      dirs,
      [](std::vector<uint8_t>& b) {
        int k = 0;
        for (size_t at : EntriesNamed(b, "T          ")) std::memcpy(b.data() + at, k++ % 2 ? "n" : "N", 1);
      },
      bytes);
  ASSERT_NE(volume, nullptr);
  std::string screen;
  ASSERT_EQ(RunOn(*volume, &screen), 0) << screen.substr(0, 4000);
  EXPECT_EQ(Count(screen, "The Files in SubDir"), 20U) << screen.substr(0, 4000);
  std::string heading = "The Files in SubDir  ";
  for (int level = 1; level <= 20; ++level) {
    heading += "\\N";
    EXPECT_EQ(Count(screen, heading + " Are:"), 1U) << heading;
  }
  // Each twin is an entry line of its parent: the entered N holds "T.TXT".
  EXPECT_EQ(Count(screen, "T         TXT"), 0U);
  EXPECT_EQ(Count(screen, "N         TXT"), 20U);
  EXPECT_NE(screen.find("Space Info:"), std::string::npos);
}

// The root holds X hidden (0x12) and then X plain (0x10): the heading \X lists
// the plain one's files.
TEST(FatListingTest, APlainDirectoryIsEnteredEvenWhenAHiddenOneOfItsNameComesFirst) {
  std::vector<uint8_t> bytes;
  auto volume = Crafted(
      {"X", "Y"},
      [](std::vector<uint8_t>& b) {
        b[EntriesNamed(b, "X          ").at(0) + 11] = 0x12;
        std::memcpy(b.data() + EntriesNamed(b, "Y          ").at(0), "X", 1);
      },
      bytes);
  ASSERT_NE(volume, nullptr);
  std::string screen;
  ASSERT_EQ(RunOn(*volume, &screen), 0) << screen;
  const size_t heading = screen.find("\\X Are:");
  ASSERT_NE(heading, std::string::npos) << screen;
  EXPECT_NE(screen.find("Y         TXT", heading), std::string::npos) << screen;
  EXPECT_EQ(screen.find("X         TXT", heading), std::string::npos) << screen;
}

// FNV-1a as the volume's name cache places (parent, name).
uint32_t CacheSlot(uint32_t parent, std::string_view name) {
  uint32_t h = 2166136261U;
  for (int k = 0; k < 4; ++k) h = (h ^ ((parent >> (8 * k)) & 0xFF)) * 16777619U;
  for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619U;
  return h % 4096;
}

// \P holds X leading back to the root, then the real X with SUB and Q. Q's
// name takes the cache slot of \P\X, so resolving \P\X\SUB by name again would
// find the first X (the root) and no SUB there: the walk enters what the scan
// found, whatever the cache holds, and the run ends normally.
TEST(FatListingTest, ADirectoryIsEnteredAsFoundWhateverThePathCacheHolds) {
  testing::FatBuilder fat;
  AddDirs(fat, {"P", "P/A", "P/X", "P/X/SUB"});
  const uint32_t p = fat.ClusterOf("\\P");
  const uint32_t x = fat.ClusterOf("\\P\\X");
  std::string q;
  for (int i = 0; q.empty() && i < 100000; ++i) {
    const std::string name = "Q" + std::to_string(i);
    if (CacheSlot(x, name) == CacheSlot(p, "X") && CacheSlot(x, name) != CacheSlot(x, "SUB")) q = name;
  }
  ASSERT_FALSE(q.empty());
  AddDirs(fat, {"P/X/" + q});
  std::vector<uint8_t> bytes = fat.bytes();
  const size_t a = EntriesNamed(bytes, "A          ").at(0);
  std::memcpy(bytes.data() + a, "X", 1);
  fattest::PutLe16(bytes, a + 26, 0);
  auto volume = OpenVolumeOn(std::make_shared<MemoryBlockReader>(bytes), PartitionChoice::Number(0), nullptr);
  ASSERT_NE(volume, nullptr);
  std::string screen;
  ASSERT_EQ(RunOn(*volume, &screen), 0) << screen;
  EXPECT_NE(screen.find("\\P\\X\\SUB Are:"), std::string::npos) << screen;
  EXPECT_NE(screen.find("SUB       TXT"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Space Info:"), std::string::npos) << screen;
}

// \BIG holds more entries than the volume decodes at once, over many
// scattered clusters, with long-name parts and deleted entries between them,
// and a second directory leading to \BIG\D's cluster. A search hands out
// exactly what its mask admits, in order; a search started meanwhile drops
// what the first one had read ahead, and that one's record then ends at once.
TEST(FatSearchTest, ASearchHandsOutEveryEntryItsMaskAdmitsAcrossManyReads) {
  testing::FatBuilder fat;
  fat.Dir("", "BIG");
  fat.Dir("", "OTHER");
  fat.File("\\OTHER", "ONLY.TXT", 0);
  struct Added {
    std::string name;
    uint8_t attr;
  };
  std::vector<Added> added = {{".", kAttrDirectory}, {"..", kAttrDirectory}};
  const uint8_t attrs[] = {kAttrArchive, kAttrHidden, kAttrSystem, kAttrReadOnly, kAttrHidden | kAttrSystem};
  for (int k = 0; k < 90; ++k) {
    if (k % 4 == 1) fat.Raw("\\BIG", "LONGPART", 0x0F, 0);
    if (k % 7 == 3) fat.Raw("\\BIG", "\xE5GONE.TXT", kAttrArchive, 0);
    const std::string name = "F" + std::to_string(k) + ".TXT";
    const uint8_t attr = attrs[k % 5];
    fat.File("\\BIG", name, 0, attr);
    added.push_back({name, attr});
    if (k == 40) {
      fat.Dir("\\BIG", "D");
      added.push_back({"D", kAttrDirectory});
      fat.Raw("\\BIG", "E", kAttrDirectory, fat.ClusterOf("\\BIG\\D"));
      added.push_back({"E", kAttrDirectory | kAttrSystem});  // D's directory again: never entered
    }
  }
  for (const uint8_t mask : {uint8_t{0x3F}, uint8_t{0}, kAttrHidden, uint8_t{kAttrSystem | kAttrDirectory}}) {
    SCOPED_TRACE("mask " + std::to_string(mask));
    // A volume of its own: a directory handed out once is taken for good.
    auto volume =
        OpenVolumeOn(std::make_shared<MemoryBlockReader>(fat.bytes()), PartitionChoice::Number(0), nullptr);
    std::vector<std::string> expected;
    for (const Added& a : added) {
      const uint8_t rejects = (kAttrHidden | kAttrSystem | kAttrDirectory) & ~mask;
      if ((a.attr & rejects) == 0) expected.push_back(a.name + " " + std::to_string(a.attr));
    }
    testing::TestHost host;
    host.Mount('D', *volume);
    std::vector<std::string> found;
    std::vector<std::string> other;
    int old_after = -1;
    host.RunBody([&] {
      dos::DirEntry entry;
      for (dos::FindFirst("D:\\BIG\\*.*", mask, entry); dos::SearchStatus == 0; dos::FindNext(entry)) {
        found.push_back(std::string(entry.name.View()) + " " + std::to_string(entry.attr));
      }
      // Three entries into a search, another one lists \OTHER.
      dos::DirEntry first;
      dos::FindFirst("D:\\BIG\\*.*", mask, first);
      dos::FindNext(first);
      dos::FindNext(first);
      dos::DirEntry second;
      for (dos::FindFirst("D:\\OTHER\\*.*", mask, second); dos::SearchStatus == 0; dos::FindNext(second)) {
        other.emplace_back(second.name.View());
      }
      dos::FindNext(first);
      old_after = dos::SearchStatus;
    });
    EXPECT_EQ(found, expected);
    const std::vector<std::string> other_expected = (mask & kAttrDirectory) != 0
                                                        ? std::vector<std::string>{".", "..", "ONLY.TXT"}
                                                        : std::vector<std::string>{"ONLY.TXT"};
    EXPECT_EQ(other, other_expected);
    EXPECT_EQ(old_after, DosCode(kNoMoreFiles));
  }
}

// \BIG grows by a cluster every 16 entries while files of 1000 (FAT32) or
// 2000 (FAT16) clusters come between, so that its chain runs on through the
// second window of the FAT's cache: every entry comes back, in order.
TEST(FatSearchTest, ADirectoryWhoseChainCrossesTheFatsWindowsIsReadWhole) {
  for (const int bits : {32, 16}) {
    SCOPED_TRACE("FAT" + std::to_string(bits));
    testing::FatBuilder fat({bits, bits == 32 ? 6000U : 12000U, 1, 512});
    fat.Dir("", "BIG");
    std::vector<std::string> expected = {".", ".."};
    for (int k = 0; k < 120; ++k) {
      const std::string name = "F" + std::to_string(k) + ".TXT";
      fat.File("\\BIG", name, k % 25 == 24 && k < 100 ? (bits == 32 ? 1000 : 2000) * 512 : 0);
      expected.push_back(name);
    }
    auto volume =
        OpenVolumeOn(std::make_shared<MemoryBlockReader>(fat.bytes()), PartitionChoice::Number(0), nullptr);
    ASSERT_EQ(volume->OpenDir("\\BIG"), kOk);
    std::vector<std::string> found;
    VolumeEntry batch[32];
    size_t count = 0;
    while (volume->NextEntries(batch, 32, &count) == kOk) {
      for (size_t k = 0; k < count; ++k) found.emplace_back(batch[k].Name());
    }
    EXPECT_EQ(found, expected);
  }
}

}  // namespace
}  // namespace norvask

// One table of small trees and the walks they must give, run over every kind
// of volume: the in-memory one the program tests stand on, a host directory,
// a FAT image and an ISO 9660 disc. What one kind cannot hold (a system file
// on a host directory or a disc, an entry leading back into its own tree on a
// host directory) is left out for it, and so is a cross-link where the kinds
// differ on purpose: FAT and ISO 9660 hand a directory out once, the others
// enter a second way in (a bind mount) again. A disc cannot be written: its
// files carry the read-only bit whatever the row gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fat_image.h"
#include "platform/drives/drive_open.h"
#include "platform/hostdir/host_dir_volume.h"
#include "support/fat_builder.h"
#include "support/faulty_volume.h"
#include "support/iso_builder.h"
#include "support/memory_devices.h"
#include "temp_tree.h"

namespace norvask {
namespace {

// One entry of a tree: a subdirectory ('d'), a file ('f', with its size and
// attribute), or a subdirectory entry that leads to the directory `target`
// made before it ('b').
struct Item {
  const char* parent;  // "" the root, "\A" below it
  const char* name;
  char kind;
  uint32_t size = 0;
  uint8_t attr = kAttrArchive;
  const char* target = "";
};

struct ContractCase {
  const char* what;
  std::vector<Item> items;
  // As fattest::Walk gives it: "\DIR\NAME attr size", depth first, the last
  // subdirectory found entered first.
  std::vector<std::string> walk;
  int kinds;  // the kinds of volume that can hold this tree
  // Why the rows an ISO 9660 disc cannot hold are left out for it.
  const char* not_on_iso = "";
};

constexpr int kMemory = 1;
constexpr int kFat = 2;
constexpr int kHost = 4;
constexpr int kIso = 8;
constexpr int kAll = kMemory | kFat | kHost | kIso;

const ContractCase kCases[] = {
    {"files and a subdirectory, in the order made",
     {{"", "README.TXT", 'f', 1234},
      {"", "DOCS", 'd'},
      {"", "RO.TXT", 'f', 7, kAttrArchive | kAttrReadOnly},
      {"\\DOCS", "NOTE.TXT", 'f', 100}},
     {"\\README.TXT 20 1234", "\\DOCS 10 0", "\\RO.TXT 21 7", "\\DOCS\\. 10 0", "\\DOCS\\.. 10 0",
      "\\DOCS\\NOTE.TXT 20 100"},
     kAll},
    {"an empty root", {}, {}, kAll},
    {"nested subdirectories, the last found entered first",
     {{"", "A", 'd'}, {"", "B", 'd'}, {"\\A", "C", 'd'}, {"\\A\\C", "X.DAT", 'f', 5}},
     {"\\A 10 0", "\\B 10 0", "\\B\\. 10 0", "\\B\\.. 10 0", "\\A\\. 10 0", "\\A\\.. 10 0", "\\A\\C 10 0",
      "\\A\\C\\. 10 0", "\\A\\C\\.. 10 0", "\\A\\C\\X.DAT 20 5"},
     kAll},
    {"hidden and system entries are listed and such directories not entered",
     {{"", "HID.SYS", 'f', 10, kAttrArchive | kAttrHidden | kAttrSystem},
      {"", "SECRET", 'd', 0, kAttrDirectory | kAttrHidden},
      {"\\SECRET", "KEY.TXT", 'f', 2}},
     {"\\HID.SYS 26 10", "\\SECRET 12 0"},
     kMemory | kFat,
     "an ISO 9660 record holds no system attribute"},
    {"a subdirectory that leads back to the directory listed is listed as a system entry",
     {{"", "A", 'd'}, {"\\A", "SELF", 'b', 0, 0, "\\A"}},
     {"\\A 10 0", "\\A\\. 10 0", "\\A\\.. 10 0", "\\A\\SELF 14 0"},
     kMemory | kFat | kIso},
    {"so is one that leads back to an ancestor",
     {{"", "A", 'd'}, {"\\A", "B", 'd'}, {"\\A\\B", "UP", 'b', 0, 0, "\\A"}},
     {"\\A 10 0", "\\A\\. 10 0", "\\A\\.. 10 0", "\\A\\B 10 0", "\\A\\B\\. 10 0", "\\A\\B\\.. 10 0",
      "\\A\\B\\UP 14 0"},
     kMemory | kFat | kIso},
    {"so is one in the root that leads to the root",
     {{"", "R", 'b', 0, 0, ""}, {"", "F.TXT", 'f', 3}},
     {"\\R 14 0", "\\F.TXT 20 3"},
     kMemory | kFat | kIso},
    {"and one below it that leads to the root, as \"..\" there does",
     {{"", "A", 'd'}, {"\\A", "ROOT", 'b', 0, 0, ""}},
     {"\\A 10 0", "\\A\\. 10 0", "\\A\\.. 10 0", "\\A\\ROOT 14 0"},
     kMemory | kFat | kIso},
    {"two entries that lead to one directory: it is entered once",
     {{"", "A", 'd'}, {"", "B", 'b', 0, 0, "\\A"}, {"\\A", "F.TXT", 'f', 3}},
     {"\\A 10 0", "\\B 14 0", "\\A\\. 10 0", "\\A\\.. 10 0", "\\A\\F.TXT 20 3"},
     kFat | kIso},
};

// A volume made from a case, with what must outlive it.
struct Made {
  std::unique_ptr<Volume> volume;
  std::unique_ptr<testing::TempTree> tree;
  std::unique_ptr<fattest::ScratchDir> scratch;
};

Made InMemory(const ContractCase& c) {
  auto volume = std::make_unique<testing::MemoryVolume>();
  for (const Item& item : c.items) {
    if (item.kind == 'd')
      volume->Dir(item.parent, item.name, item.attr == kAttrArchive ? kAttrDirectory : item.attr);
    if (item.kind == 'f') volume->File(item.parent, item.name, item.size, 0, item.attr);
    if (item.kind == 'b') volume->Link(item.parent, item.name, item.target);
  }
  return {std::move(volume), nullptr, nullptr};
}

Made OnFatImage(const ContractCase& c) {
  testing::FatBuilder fat;
  for (const Item& item : c.items) {
    if (item.kind == 'd')
      fat.Dir(item.parent, item.name, item.attr == kAttrArchive ? kAttrDirectory : item.attr);
    if (item.kind == 'f') fat.File(item.parent, item.name, item.size, item.attr);
    if (item.kind == 'b') fat.Raw(item.parent, item.name, kAttrDirectory, fat.ClusterOf(item.target));
  }
  Made made;
  made.scratch = std::make_unique<fattest::ScratchDir>();
  std::string why;
  made.volume =
      OpenImageVolume(fat.WriteTo(made.scratch->Path("contract.img")), PartitionChoice::Number(0), &why);
  EXPECT_NE(made.volume, nullptr) << why;
  return made;
}

Made OnIso(const ContractCase& c) {
  testing::IsoBuilder disc("");  // no label, as the other kinds have none
  for (const Item& item : c.items) {
    if (item.kind == 'd') disc.Dir(item.parent, item.name, (item.attr & kAttrHidden) != 0 ? 0x03 : 0x02);
    if (item.kind == 'f') disc.File(item.parent, std::string(item.name) + ";1", item.size);
    if (item.kind == 'b') disc.Link(item.parent, item.name, item.target);
  }
  Made made;
  made.scratch = std::make_unique<fattest::ScratchDir>();
  const std::string path = made.scratch->Path("contract.iso");
  fattest::WriteBytes(path, disc.Build());
  std::string why;
  made.volume = OpenImageVolume(path, PartitionChoice::Automatic(), &why);
  EXPECT_NE(made.volume, nullptr) << why;
  return made;
}

// The walk a disc gives for `walk`: its files read-only.
std::vector<std::string> OnDisc(std::vector<std::string> walk) {
  for (std::string& line : walk) {
    const size_t attr = line.rfind(' ', line.rfind(' ') - 1) + 1;
    if (line.compare(attr, 2, "20") == 0) line[attr + 1] = '1';
  }
  return walk;
}

Made OnHost(const ContractCase& c) {
  Made made;
  made.tree = std::make_unique<testing::TempTree>();
  for (const Item& item : c.items) {
    std::string rel = std::string(item.parent) + "/" + item.name;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    rel.erase(0, rel.find_first_not_of('/'));
    if (item.kind == 'd') made.tree->Dir(rel);
    if (item.kind == 'f') made.tree->File(rel, item.size, (item.attr & kAttrReadOnly) != 0 ? 0444 : 0644);
  }
  made.volume = OpenHostDirVolume(made.tree->Root());
  return made;
}

TEST(VolumeContract, EveryVolumeWalksEachTreeAlike) {
  for (const ContractCase& c : kCases) {
    SCOPED_TRACE(c.what);
    if ((c.kinds & kMemory) != 0) {
      SCOPED_TRACE("in memory");
      Made made = InMemory(c);
      EXPECT_EQ(fattest::Walk(*made.volume), c.walk);
    }
    if ((c.kinds & kFat) != 0) {
      SCOPED_TRACE("FAT image");
      Made made = OnFatImage(c);
      if (made.volume != nullptr) {
        EXPECT_EQ(fattest::Walk(*made.volume), c.walk);
      }
    }
    if ((c.kinds & kIso) != 0) {
      SCOPED_TRACE("ISO 9660 disc");
      Made made = OnIso(c);
      if (made.volume != nullptr) {
        EXPECT_EQ(fattest::Walk(*made.volume), OnDisc(c.walk));
      }
    } else {
      EXPECT_STRNE(c.not_on_iso, "") << "a row left out for discs says why";
    }
    if ((c.kinds & kHost) != 0) {
      SCOPED_TRACE("host directory");
      Made made = OnHost(c);
      // A host directory lists in the order the host file system keeps.
      std::vector<std::string> got = fattest::Walk(*made.volume);
      std::vector<std::string> want = c.walk;
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
    }
  }
}

// The faults of the program tests work over every kind: a directory lost
// once the root was opened is reported where the walk tries to enter it, and
// a medium that stops being ready ends each later directory.
TEST(VolumeContract, FaultsWorkOverEveryVolume) {
  const ContractCase& c = kCases[0];
  using Make = Made (*)(const ContractCase&);
  const std::pair<const char*, Make> kinds[] = {{"in memory", &InMemory},
                                                {"FAT image", &OnFatImage},
                                                {"host directory", &OnHost},
                                                {"ISO 9660 disc", &OnIso}};
  for (const auto& [kind, make] : kinds) {
    SCOPED_TRACE(kind);
    for (const bool lose : {true, false}) {
      Made made = make(c);
      ASSERT_NE(made.volume, nullptr);
      testing::FaultyVolume faulty(*made.volume);
      if (lose) {
        faulty.LoseDirAfterOpens("\\DOCS", 1);
      } else {
        faulty.NotReadyAfterOpens(1);
      }
      std::vector<std::string> got = fattest::Walk(faulty);
      std::vector<std::string> want = {"\\README.TXT 20 1234", "\\DOCS 10 0", "\\RO.TXT 21 7", "\\DOCS !"};
      if (make == &OnIso) want = OnDisc(want);
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
    }
  }
}

}  // namespace
}  // namespace norvask

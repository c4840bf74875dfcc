// The VDI reader on images built in memory: what each kind of block reads
// as, every header field broken, a differencing image's parent, and the
// folder its parent is taken from.
#include "platform/media/vdi_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>

namespace norvask::images {
namespace {

// A block with this map entry reads from the parent image when there is one, and as zeros when
// there is none.
constexpr uint32_t kNeverWritten = 0xFFFFFFFF;
// Reads as zeros even when a parent is present, so in a differencing image it hides the parent's
// bytes.
constexpr uint32_t kZeros = 0xFFFFFFFE;
constexpr uint32_t kMapOffset = 0x200;

// Low byte first whatever the host's byte order: 0x190 is stored as 90 01 00 00. The vector must
// already reach at + 4, since nothing here grows it.
void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put64(std::vector<uint8_t>* b, size_t at, uint64_t v) {
  Put32(b, at, static_cast<uint32_t>(v));
  Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

struct Spec {
  uint32_t type = 1;
  uint32_t block_size = 4096;
  uint32_t block_extra = 0;
  uint64_t disk_size = 4 * 4096 - 512;  // the last block not whole
  // Entry k gives the stored block that holds disk block k. Disk block 0 is stored second and disk
  // block 2 first, so a reader that took blocks in file order would return the wrong bytes.
  std::vector<uint32_t> map = {1, kNeverWritten, 0, kZeros};
  // Must be above every stored index in `map`: MakeVdi writes exactly this many blocks and does
  // not compare the two.
  uint32_t allocated = 2;
  uint8_t id = 1;         // the first byte of its id
  uint8_t parent_id = 0;  // the first byte of its parent's id
};

// The byte at `at` within stored block `index`.
uint8_t Stored(uint32_t index, uint64_t at) { return static_cast<uint8_t>(0x40 + index * 0x31 + at * 7); }

// A VDI image as VirtualBox lays one out: header, map at 0x200, data on the
// next sector boundary after it, stored block k filled with Stored(k, ...)
// after `block_extra` bytes of 0xEE.
std::vector<uint8_t> MakeVdi(const Spec& s) {
  // The map's bytes are rounded up to whole sectors: 4 entries take 16 bytes, (16 + 511) / 512 *
  // 512 is 512, and the data starts at 1024.
  const uint32_t data = kMapOffset + ((4 * static_cast<uint32_t>(s.map.size()) + 511) / 512 * 512);
  // Sized once for all that follows, so the Put calls stay in range. With the default Spec that is
  // 1024 + 2 * 4096 = 9216 bytes; what is not written below stays zero.
  std::vector<uint8_t> b(data + uint64_t{s.allocated} * (s.block_size + s.block_extra), 0);
  const char text[] = "<<< Oracle VM VirtualBox Disk Image >>>\n";
  // One less than the array, to leave out the terminating NUL.
  std::memcpy(b.data(), text, sizeof text - 1);
  Put32(&b, 0x40, 0xBEDA107F);
  // The major version is in the high half and the minor in the low half, so this is 1.1.
  Put32(&b, 0x44, 0x00010001);
  Put32(&b, 0x48, 0x190);
  Put32(&b, 0x4C, s.type);
  Put32(&b, 0x154, kMapOffset);
  Put32(&b, 0x158, data);
  Put64(&b, 0x170, s.disk_size);
  Put32(&b, 0x178, s.block_size);
  Put32(&b, 0x17C, s.block_extra);
  Put32(&b, 0x180, static_cast<uint32_t>(s.map.size()));
  Put32(&b, 0x184, s.allocated);
  // Of both ids the first byte alone is set and the rest stay zero, so that byte is what tells the
  // images of a test apart.
  b[0x188] = s.id;
  b[0x1A8] = s.parent_id;
  for (size_t k = 0; k < s.map.size(); ++k) Put32(&b, kMapOffset + 4 * k, s.map[k]);
  for (uint32_t k = 0; k < s.allocated; ++k) {
    const uint64_t at = data + uint64_t{k} * (s.block_size + s.block_extra);
    // Stored() repeats every 256 bytes, so a read displaced by 512 could still match the pattern.
    // The 0xEE filler is what shows that a reader failed to skip the extra bytes.
    std::memset(&b[at], 0xEE, s.block_extra);
    for (uint32_t i = 0; i < s.block_size; ++i) b[at + s.block_extra + i] = Stored(k, i);
  }
  return b;
}

// What the disk of `s` must read as, with `parent` for never-written blocks.
std::vector<uint8_t> Expected(const Spec& s, const std::function<uint8_t(uint64_t)>& parent) {
  std::vector<uint8_t> want(s.disk_size);
  for (uint64_t at = 0; at < s.disk_size; ++at) {
    const uint32_t entry = s.map[at / s.block_size];
    // Both markers must be tested before the entry is used as a block index. The parent is asked
    // by disk offset, a stored block by the offset within it: byte 8195 is in disk block 2, entry
    // 0, so it is Stored(0, 3) = 0x55.
    want[at] = entry == kZeros ? 0 : entry == kNeverWritten ? parent(at) : Stored(entry, at % s.block_size);
  }
  return want;
}

std::unique_ptr<VdiReader> Open(const std::vector<uint8_t>& image, std::string* why,
                                std::shared_ptr<BlockReader> parent = nullptr) {
  return VdiReader::Open(std::make_shared<MemoryBlockReader>(image), std::move(parent), why);
}

TEST(VdiReader, BlocksReadAsStoredZeroedOrNeverWritten) {
  for (const uint32_t extra : {0U, 512U}) {
    SCOPED_TRACE(extra);
    Spec s;
    s.block_extra = extra;
    const std::vector<uint8_t> image = MakeVdi(s);
    std::string why;
    const std::unique_ptr<VdiReader> r = Open(image, &why);
    ASSERT_NE(r, nullptr) << why;
    EXPECT_EQ(r->Size(), s.disk_size);
    const std::vector<uint8_t> want = Expected(s, [](uint64_t) { return 0; });
    // Longer than the disk by 100 bytes: the read must stop at the disk's end and return 15872,
    // neither the length asked for nor an error.
    std::vector<uint8_t> got(s.disk_size + 100, 0xCC);
    ASSERT_EQ(r->ReadAt(0, got.data(), got.size()), static_cast<int64_t>(s.disk_size));
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    // Reads that cross each block boundary, and the end of the disk.
    for (const uint64_t at : {uint64_t{4090}, uint64_t{8190}, uint64_t{12286}, s.disk_size - 3}) {
      // Twelve bytes at 4090 are six of stored block 1 and six zeros of a never-written block.
      // Three bytes before the end of the disk, the count must come back as 3.
      uint8_t part[12] = {};
      const int64_t n = r->ReadAt(at, part, sizeof part);
      ASSERT_EQ(n, static_cast<int64_t>(std::min<uint64_t>(sizeof part, s.disk_size - at)));
      EXPECT_TRUE(std::equal(part, part + n, want.begin() + static_cast<ptrdiff_t>(at))) << at;
    }
    EXPECT_EQ(r->ReadAt(s.disk_size, got.data(), 1), 0);
  }
}

TEST(VdiReader, DifferencingImageReadsItsParentWhereItHoldsNothing) {
  Spec s;
  s.type = 4;
  // Parent bytes are needed at both ends of the disk, the last block being a short one, while
  // block 2 must read as zeros although the parent has other bytes there.
  s.map = {kNeverWritten, 0, kZeros, kNeverWritten};
  s.allocated = 1;
  // Depends on the offset within the whole disk, so a parent read at an offset counted from the
  // block's start gives different bytes in the last block.
  const auto parent_byte = [](uint64_t at) { return static_cast<uint8_t>(at * 13 + 5); };
  std::vector<uint8_t> parent_bytes(s.disk_size);
  for (uint64_t at = 0; at < s.disk_size; ++at) parent_bytes[at] = parent_byte(at);
  const std::vector<uint8_t> image = MakeVdi(s);
  std::string why;
  const std::unique_ptr<VdiReader> r = Open(image, &why, std::make_shared<MemoryBlockReader>(parent_bytes));
  ASSERT_NE(r, nullptr) << why;
  std::vector<uint8_t> got(s.disk_size);
  ASSERT_TRUE(r->ReadExact(0, got.data(), got.size()));
  EXPECT_EQ(got, Expected(s, parent_byte));

  // Unlike the dynamic image above, which reads as zeros without a parent, a differencing image is
  // refused at opening.
  EXPECT_EQ(Open(image, &why), nullptr);
  EXPECT_EQ(why, "a differencing VDI image opened without its parent");
  // One byte short of the disk is enough to be refused; the parent opened above has exactly the
  // disk's size.
  const std::vector<uint8_t> small(s.disk_size - 1);
  EXPECT_EQ(Open(image, &why, std::make_shared<MemoryBlockReader>(small)), nullptr);
  EXPECT_EQ(why, "its parent image holds 15871 bytes, not the 15872 of this disk");
}

// A reader of other bytes whose reads fail with `error` once `fail` is set,
// or come back short once `shrunk` is.
class FailingReader final : public BlockReader {
 public:
  // Members are built in the order they are declared, so `bytes_` must stay declared before
  // `memory_`, which is built from it.
  explicit FailingReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)), memory_(bytes_) {}
  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override {
    // Zero means no failure. Any other value comes back negated before memory is touched, so it
    // also wins over `shrunk`.
    if (error != 0) return -error;
    // A request for 64 bytes delivers at most 63, while Size() still reports the full length. A
    // request for one byte is left whole, so it does not turn into an empty read.
    return memory_.ReadAt(offset, buf, shrunk && n > 1 ? n - 1 : n);
  }
  [[nodiscard]] uint64_t Size() const override { return bytes_.size(); }
  int error = 0;
  bool shrunk = false;

 private:
  std::vector<uint8_t> bytes_;
  MemoryBlockReader memory_;
};

TEST(VdiReader, FailedReadsKeepTheirErrno) {
  auto file = std::make_shared<FailingReader>(MakeVdi(Spec{}));
  std::string why;
  const std::unique_ptr<VdiReader> r = VdiReader::Open(file, nullptr, &why);
  ASSERT_NE(r, nullptr) << why;
  uint8_t buf[64];
  // Set after the image is open, so the header and the map were read without trouble and the
  // failure falls on block data. Disk block 0 is a stored one and has to go to the file.
  file->error = ENODEV;
  EXPECT_EQ(r->ReadAt(0, buf, sizeof buf), -ENODEV);
  EXPECT_EQ(r->ReadAt(4096, buf, sizeof buf), 64) << "a never-written block reads no file";
  file->error = 0;
  file->shrunk = true;
  // A short read inside a stored block carries no errno of its own, so the reader must report EIO
  // rather than pass on a partial count.
  EXPECT_EQ(r->ReadAt(0, buf, sizeof buf), -EIO);
}

TEST(VdiReader, EachBrokenFieldSaysWhichOne) {
  using Image = std::vector<uint8_t>;
  struct Case {
    const char* what;
    std::function<void(Image*)> damage;
    // Part of the expected message, looked for anywhere after the common prefix.
    const char* why;
  };
  // A constant expression, which is why the lambdas below can use it with an empty capture list.
  const uint32_t data = kMapOffset + 512;  // where MakeVdi puts the data
  // Each damage is made to one default image, whose numbers explain the messages. A map at 1016
  // ends at 1032, past the data at 1024; a file one byte short has 8191 bytes of data, which is
  // one whole block; a disk of 16385 bytes needs a fifth block.
  const Case cases[] = {
      {"short file", [](Image* b) { b->resize(0x1C0); }, "the file is shorter than a VDI header"},
      {"text", [](Image* b) { (*b)[1] = 'x'; }, "no VDI signature"},
      {"magic", [](Image* b) { Put32(b, 0x40, 0xBEDA1070); }, "no VDI signature"},
      {"version", [](Image* b) { Put32(b, 0x44, 0x00020000); }, "version 2.0 (only 1.x is read)"},
      {"header size small", [](Image* b) { Put32(b, 0x48, 0x100); }, "header size 256 is less than the 384"},
      {"header size large", [](Image* b) { Put32(b, 0x48, 0x1000); },
       "header size 4096 runs past the block map"},
      {"undo type", [](Image* b) { Put32(b, 0x4C, 3); }, "image type 3 is not dynamic (1), fixed (2)"},
      {"block size odd", [](Image* b) { Put32(b, 0x178, 4000); }, "block size 4000 is not a power of two"},
      {"block size tiny", [](Image* b) { Put32(b, 0x178, 256); }, "block size 256 is not a power of two"},
      {"block size huge", [](Image* b) { Put32(b, 0x178, 1U << 30); }, "block size 1073741824 is not"},
      {"block extra", [](Image* b) { Put32(b, 0x17C, 1U << 29); },
       "extra bytes per block 536870912 are more"},
      {"blocks", [](Image* b) { Put32(b, 0x180, 5); }, "5 blocks of 4096 bytes do not make a disk of 15872"},
      {"disk size", [](Image* b) { Put64(b, 0x170, 4 * 4096 + 1); }, "4 blocks of 4096 bytes do not make"},
      {"disk size wraps", [](Image* b) { Put64(b, 0x170, ~uint64_t{0}); }, "do not make a disk of"},
      {"map too large",
       [](Image* b) {
         Put32(b, 0x180, (16U << 20) + 1);
         // The disk size is raised along with the block count so that the two still agree;
         // otherwise the block count would be reported before the map's size. The map is one
         // entry, 4 bytes, over 64 MiB.
         Put64(b, 0x170, uint64_t{4096} * ((16U << 20) + 1));
       },
       "a block map of 16777217 entries is larger than 64 MiB"},
      {"map into data", [](Image* b) { Put32(b, 0x154, data - 8); },
       "the block map (4 entries at 1016) runs past"},
      {"data offset", [](Image* b) { Put32(b, 0x158, 0x7FFFFFFF); },
       "data offset 2147483647 is past the end"},
      {"allocated > blocks", [](Image* b) { Put32(b, 0x184, 5); }, "5 blocks allocated of a disk of 4"},
      {"file cut", [](Image* b) { b->pop_back(); },
       "2 blocks allocated, but the file holds 1 after its data"},
      {"fixed, not all stored", [](Image* b) { Put32(b, 0x4C, 2); }, "a fixed image with 2 of its 4 blocks"},
      {"map entry", [](Image* b) { Put32(b, kMapOffset + 4, 2); }, "block map entry 1 is 2, not below the 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image image = MakeVdi(Spec{});
    c.damage(&image);
    std::string why;
    EXPECT_EQ(Open(image, &why), nullptr);
    // rfind with position 0 matches at the very start or not at all, so this checks the prefix.
    EXPECT_EQ(why.rfind("damaged VDI image: ", 0), 0U) << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos);
  }
}

TEST(VdiReader, AnyHeaderByteChangedOpensOrSaysWhyAndReadsWithinTheFile) {
  const std::vector<uint8_t> good = MakeVdi(Spec{});
  // Starts after the signature text and runs past both ids. Some of the values equal the byte
  // already there, and those images open unchanged.
  for (size_t at = 0x40; at < 0x1C8; ++at) {
    for (const int value : {0x00, 0x01, 0x80, 0xFF}) {
      std::vector<uint8_t> image = good;
      image[at] = static_cast<uint8_t>(value);
      std::string why;
      const std::unique_ptr<VdiReader> r = Open(image, &why);
      if (r == nullptr) {
        EXPECT_FALSE(why.empty());
        continue;
      }
      // A changed header may still open with a different disk size, so the buffer is capped at 1
      // MiB.
      std::vector<uint8_t> disk(std::min<uint64_t>(r->Size(), 1 << 20));
      EXPECT_GE(r->ReadAt(0, disk.data(), disk.size()), 0) << at;
    }
  }
}

// Image files in a directory of their own, removed afterwards.
class VdiFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (std::filesystem::temp_directory_path() / "norvask-vdi-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `name` is the real directory only after this call and
    // is copied to `dir_` afterwards.
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir_ = name;
    std::filesystem::create_directory(dir_ / "away");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const Spec& s) {
    const std::vector<uint8_t> b = MakeVdi(s);
    const std::string path = (dir_ / name).string();
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return path;
  }

  // Opens the image at `name` as the media layer does; *files gets the
  // files it read besides `name`.
  std::unique_ptr<BlockReader> OpenPath(const std::string& name, std::string* why, FileIds* files) {
    const std::string path = (dir_ / name).string();
    std::unique_ptr<FileBlockReader> file = FileBlockReader::Open(path, why);
    if (file == nullptr) return nullptr;
    // The path goes along with the open file because the parent is looked for in the folder the
    // image is in.
    return OpenVdiImage(std::move(file), path, why, files);
  }

  [[nodiscard]] bool Holds(const FileIds& files, const std::string& name) const {
    struct stat st {};
    // Files are compared by what stat reports, not by name. A name that does not exist counts as
    // not held.
    return ::stat((dir_ / name).c_str(), &st) == 0 && HoldsFile(files, st);
  }

  std::filesystem::path dir_;
};

Spec Child(uint8_t id, uint8_t parent) {
  Spec s;
  s.type = 4;
  s.id = id;
  s.parent_id = parent;
  // Block 1 is the image's own and the other three come from its parent, so a chain of these leads
  // down to the first image that holds them.
  s.map = {kNeverWritten, 0, kNeverWritten, kNeverWritten};
  s.allocated = 1;
  return s;
}

TEST_F(VdiFolder, ParentIsTheImageBesideItWithTheIdItNames) {
  Spec base;
  base.id = 7;
  Spec other = base;
  other.id = 8;
  // A decoy in the same folder with an id nobody names. Its block 0 is stored block 0 where base
  // has stored block 1, so taking it as the parent would change got[5] from 0x94 to 0x63.
  other.map = {0, 1, kZeros, kZeros};
  Write("other.vdi", other);
  Write("base.vdi", base);
  Write("mid.vdi", Child(9, 7));
  Write("top.vdi", Child(10, 9));
  std::string why;
  FileIds files;
  const std::unique_ptr<BlockReader> r = OpenPath("top.vdi", &why, &files);
  ASSERT_NE(r, nullptr) << why;
  EXPECT_TRUE(Holds(files, "mid.vdi"));
  EXPECT_TRUE(Holds(files, "base.vdi"));
  EXPECT_FALSE(Holds(files, "other.vdi"));
  // Block 0: never written in top or mid, so base's block 1; block 1: top's own.
  std::vector<uint8_t> got(2 * 4096);
  ASSERT_TRUE(r->ReadExact(0, got.data(), got.size()));
  EXPECT_EQ(got[5], Stored(1, 5));
  EXPECT_EQ(got[4096 + 5], Stored(0, 5));
}

TEST_F(VdiFolder, ParentElsewhereOrInALoopIsNotFollowed) {
  Write("base.vdi", Spec{});             // id 1
  Write("away/child.vdi", Child(2, 1));  // its parent is in ../
  // The two name each other as parent: a asks for id 4, which is b, and b asks for id 3, which is
  // a.
  Write("a.vdi", Child(3, 4));
  Write("b.vdi", Child(4, 3));
  Write("lone.vdi", Child(5, 6));
  for (const char* name : {"away/child.vdi", "lone.vdi"}) {
    std::string why;
    FileIds files;
    EXPECT_EQ(OpenPath(name, &why, &files), nullptr) << name;
    EXPECT_EQ(why, "its parent image (a VDI with the id it names) is not beside it");
    // For lone.vdi this image is in the same folder, but its id is 1 and not 6, so it must stay
    // out of the list.
    EXPECT_FALSE(Holds(files, "base.vdi"));
  }
  std::string why;
  FileIds files;
  EXPECT_EQ(OpenPath("a.vdi", &why, &files), nullptr);
  // Each level puts its parent's name in front of the message from below, so the order shows the
  // path taken: b as parent of a, then a again as parent of b.
  EXPECT_EQ(why.rfind("parent image 'b.vdi': parent image 'a.vdi': ", 0), 0U) << why;
  EXPECT_TRUE(Holds(files, "b.vdi"));
}

TEST_F(VdiFolder, DamagedParentIsNamed) {
  Spec bad;
  // The id stays 1, so the child still finds this image as its parent, and opening it then fails
  // on the block size.
  bad.block_size = 1000;
  Write("base.vdi", bad);
  Write("child.vdi", Child(2, 1));
  std::string why;
  FileIds files;
  EXPECT_EQ(OpenPath("child.vdi", &why, &files), nullptr);
  EXPECT_EQ(
      why,
      "parent image 'base.vdi': damaged VDI image: block size 1000 is not a power of two from 512 bytes "
      "to 256 MiB");
  // A parent that was found but could not be opened is still listed among the files read.
  EXPECT_TRUE(Holds(files, "base.vdi"));
}

}  // namespace
}  // namespace norvask::images

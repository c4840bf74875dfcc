// Which member of an archive is unpacked, and the bounds on unpacking, on
// tar archives built in memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/media/archive_source.h"

namespace norvask::images {
namespace {

// Input for Tar, not what comes out of the unpacker. An empty `bytes` gives a header with no data
// blocks after it.
struct Member {
  std::string name;
  std::vector<uint8_t> bytes;
};

// A ustar archive of `members`, each a regular file.
std::vector<uint8_t> Tar(const std::vector<Member>& members) {
  std::vector<uint8_t> out;
  for (const Member& m : members) {
    uint8_t h[512] = {};
    // At most 99 bytes go in, so the 100-byte name field still ends in a zero; a longer name would
    // be cut without notice.
    std::memcpy(h, m.name.data(), std::min<size_t>(m.name.size(), 99));
    // Numbers in a tar header are octal text. Seven digits and the zero snprintf adds fill the
    // 8-byte field; the size below likewise takes 11 digits of 12 bytes.
    std::snprintf(reinterpret_cast<char*>(h + 100), 8, "%07o", 0644);
    std::snprintf(reinterpret_cast<char*>(h + 108), 8, "%07o", 0);
    std::snprintf(reinterpret_cast<char*>(h + 116), 8, "%07o", 0);
    std::snprintf(reinterpret_cast<char*>(h + 124), 12, "%011llo",
                  static_cast<unsigned long long>(m.bytes.size()));
    std::snprintf(reinterpret_cast<char*>(h + 136), 12, "%011o", 0);
    h[156] = '0';
    // The literal is in two pieces because "\000" would be read as a single octal escape and the
    // two version digits would be lost.
    std::memcpy(h + 257,
                "ustar\0"
                "00",
                8);
    // The checksum is taken with its own field full of spaces, so this comes after the other
    // fields are set and before the sum.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (const uint8_t b : h) sum += b;
    // Six digits and a zero take seven bytes; the eighth keeps its space. The largest possible
    // sum, 512 * 255 = 130560, fits in six octal digits.
    std::snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
    out.insert(out.end(), h, h + 512);
    out.insert(out.end(), m.bytes.begin(), m.bytes.end());
    // Pads with zeros to the next 512-byte block: a 2000-byte member after its header makes 2512,
    // which becomes 3072. A size already on a block boundary gains nothing.
    out.resize((out.size() + 511) / 512 * 512);
  }
  // Two zero blocks mark the end of a tar archive.
  out.resize(out.size() + 1024);
  return out;
}

// A "disk" the test's own image test knows: 1 KiB, a boot signature, and
// `fill` in it to tell disks apart.
std::vector<uint8_t> Disk(uint8_t fill, size_t size = 1024) {
  // `size` must be above 512, or the last line would write over the signature. That last byte is
  // nonzero so that a lost tail shows up.
  std::vector<uint8_t> d(size, 0);
  d[0] = fill;
  d[510] = 0x55;
  d[511] = 0xAA;
  d[size - 1] = fill;
  return d;
}

bool HasBootSignature(BlockReader& head) {
  // The read is tested first, so a member too short to hold the signature is simply no image.
  uint8_t sig[2] = {};
  return head.ReadExact(510, sig, 2) && sig[0] == 0x55 && sig[1] == 0xAA;
}

std::vector<uint8_t> Bytes(FileBlockReader& r) {
  std::vector<uint8_t> out(r.Size());
  EXPECT_TRUE(r.ReadExact(0, out.data(), out.size()));
  return out;
}

MemberChoice Choose(std::string name, bool every = false, uint64_t skip = 0) {
  // `unpack_limit` keeps its default here; a test that needs another sets it on the result.
  MemberChoice c;
  c.name = std::move(name);
  c.every = every;
  c.skip = skip;
  c.is_image = HasBootSignature;
  return c;
}

TEST(ArchiveMembers, ChoiceByOrderNameFolderAndEvery) {
  const std::vector<uint8_t> tar = Tar({{"README.TXT", std::vector<uint8_t>(2000, 'r')},
                                        {"GAME/DISK1.IMG", Disk(1)},
                                        {"./GAME/DISK2.IMG", Disk(2)},
                                        {"OTHER/DISK2.IMG", Disk(3)}});
  MemoryBlockReader file(tar);
  ASSERT_EQ(PackingOf(file), Packing::kArchive);
  // With no name, the first member that passes `is_image` is taken, so README.TXT is passed over
  // though it comes first, and a skip of 1 counts images, not members. Names match without regard
  // to case and by whole path parts: "AME/DISK1.IMG" is the tail of a stored path, yet finds
  // nothing.
  const struct {
    MemberChoice choice;
    std::vector<std::string> names;  // taken, in order; empty for none
    const char* why;
  } cases[] = {
      {Choose(""), {"GAME/DISK1.IMG"}, ""},
      {Choose("", false, 1), {"./GAME/DISK2.IMG"}, ""},
      {Choose("disk2.img"), {"./GAME/DISK2.IMG"}, ""},        // the first of that name, in any folder
      {Choose("other\\Disk2.Img"), {"OTHER/DISK2.IMG"}, ""},  // a folder picks among them
      {Choose("readme.txt"), {"README.TXT"}, ""},             // named: taken, image or not
      {Choose("GAME"), {}, "no member 'GAME' in the archive"},
      {Choose("AME/DISK1.IMG"), {}, "no member 'AME/DISK1.IMG' in the archive"},
      {Choose("", true), {"GAME/DISK1.IMG", "./GAME/DISK2.IMG", "OTHER/DISK2.IMG"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<UnpackedMember> got;
    std::string why;
    // Success is expected exactly when the case lists names, and `why` must then stay empty.
    EXPECT_EQ(UnpackMembers(file, Packing::kArchive, c.choice, &got, &why), c.names.size() > 0) << why;
    EXPECT_EQ(why, c.why);
    std::vector<std::string> names;
    for (const UnpackedMember& m : got) names.push_back(m.name);
    EXPECT_EQ(names, c.names) << c.choice.name;
  }
  std::vector<UnpackedMember> got;
  std::string why;
  ASSERT_TRUE(UnpackMembers(file, Packing::kArchive, Choose("", true), &got, &why));
  // The disks were filled with 1, 2 and 3 in archive order, so member k must equal Disk(k + 1);
  // this ties the bytes to the names checked above.
  for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(Bytes(*got[k].bytes), Disk(static_cast<uint8_t>(k + 1)));
}

TEST(ArchiveMembers, DamageAndLimitsGiveNoMemberAndSayWhy) {
  const std::vector<uint8_t> tar = Tar({{"README.TXT", {'x'}}, {"DISK.IMG", Disk(7, 8192)}});
  // Blocks 0 and 1 are README.TXT's header and data, block 2 is DISK.IMG's header, so four blocks
  // leave 512 of its 8192 bytes.
  const std::vector<uint8_t> cut(tar.begin(), tar.begin() + 512 * 4);
  // One member more than the search looks at, each empty and thus no image.
  std::vector<Member> many(kMaxMembers + 1, Member{"N.TXT", {}});
  const std::vector<uint8_t> crowd = Tar(many);
  const struct {
    const std::vector<uint8_t>* bytes;
    uint64_t limit;
    const char* why;
  } cases[] = {
      {&tar, 8191, "member 'DISK.IMG' unpacks to more than --unpack-limit (8191 bytes)"},
      {&cut, kDefaultUnpackLimit, "member 'DISK.IMG': cut short (Truncated tar archive"},
      {&crowd, kDefaultUnpackLimit, "no image among the first 100000 members"},
  };
  for (const auto& c : cases) {
    MemoryBlockReader file(*c.bytes);
    MemberChoice choice = Choose("");
    choice.unpack_limit = c.limit;
    std::vector<UnpackedMember> got;
    std::string why;
    EXPECT_FALSE(UnpackMembers(file, Packing::kArchive, choice, &got, &why));
    EXPECT_TRUE(got.empty());
    // Compared as a prefix, since the message for the cut archive goes on after the text given
    // here.
    EXPECT_TRUE(why.starts_with(c.why)) << why;
  }
  MemoryBlockReader file(tar);
  MemberChoice choice = Choose("");
  choice.unpack_limit = 8192;  // the limit itself is allowed
  std::vector<UnpackedMember> got;
  std::string why;
  EXPECT_TRUE(UnpackMembers(file, Packing::kArchive, choice, &got, &why)) << why;
}

// Zeros are left as holes; a member past what memory keeps goes to an
// unlinked file in $TMPDIR, and nothing is left there.
TEST(ArchiveMembers, ZerosAreHolesAndALargeMemberGoesToAnUnlinkedFile) {
  // The process id keeps runs at the same time out of each other's directory, which must be empty
  // for the check below.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("archive_test." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const char* old = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the string getenv returned. After that `old` is
  // compared with null but not read.
  const std::string kept = old != nullptr ? old : "";
  ::setenv("TMPDIR", dir.c_str(), 1);
  // One size well below the in-memory bound and one 1 MiB above it, so both kinds of storage are
  // covered.
  for (const uint64_t size : {uint64_t{8} << 20, kInMemoryBytes + (1 << 20)}) {
    std::vector<uint8_t> disk = Disk(9, static_cast<size_t>(size));
    const std::vector<uint8_t> tar = Tar({{"BIG.IMG", std::move(disk)}});
    MemoryBlockReader file(tar);
    std::vector<UnpackedMember> got;
    std::string why;
    ASSERT_TRUE(UnpackMembers(file, Packing::kArchive, Choose(""), &got, &why)) << why;
    struct stat st {};
    ASSERT_EQ(::fstat(got[0].bytes->Descriptor(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
    // `st_blocks` counts units of 512 bytes. Disk has data just in its first 512 bytes and its
    // last byte, so a few blocks are enough for 8 MiB or more.
    EXPECT_LT(st.st_blocks * 512, 64 * 1024) << "zeros written out";
    EXPECT_EQ(st.st_nlink, 0U);
    struct stat in_dir {};
    ASSERT_EQ(::stat(dir.c_str(), &in_dir), 0);
    // The device number tells where the bytes live: it matches that of $TMPDIR just for the larger
    // size.
    EXPECT_EQ(st.st_dev == in_dir.st_dev, size > kInMemoryBytes)
        << "kept in memory up to 64 MiB, else in $TMPDIR";
    // Checked while `got` still holds the file open, so the name must be gone already, not merely
    // removed at clean-up.
    EXPECT_EQ(std::filesystem::is_empty(dir), true);
    uint8_t last = 0;
    EXPECT_TRUE(got[0].bytes->ReadExact(size - 1, &last, 1));
    EXPECT_EQ(last, 9);
  }
  // `kept` is empty both for an unset and for an empty variable, so the null test decides which
  // state is restored.
  if (old != nullptr)
    ::setenv("TMPDIR", kept.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace norvask::images

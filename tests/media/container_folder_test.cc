// The folder rule of containers: the further files an image is read from
// (VMDK extents, qcow2 backing files, VHD parents, EWF segments) are taken
// from the image's own folder only. A name that points elsewhere, absolute
// or through "../", is never followed: the image cannot be read when the
// file is only there, and a file of that name beside the image is the one
// read (a VMDK extent named with a folder is refused outright).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>

#include "container_files.h"
#include "media_files.h"
#include "platform/media/image_source.h"

namespace norvask {
namespace {

using mediatest::ScratchDir;

constexpr size_t kBytes = 1 << 20;

class ContainerFolderTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (!mediatest::ContainerToolsPresent()) GTEST_SKIP() << "qemu-img or ewfacquire is not installed";
    std::filesystem::create_directory(Img(""));
    std::filesystem::create_directory(Outside(""));
    outside_ = mediatest::Pattern(kBytes, 1);
    beside_ = mediatest::Pattern(kBytes, 2);
    mediatest::WriteBytes(scratch_.Path("outside.raw"), outside_);
    mediatest::WriteBytes(scratch_.Path("beside.raw"), beside_);
  }
  [[nodiscard]] std::string Img(const std::string& name) const { return scratch_.Path("img/" + name); }
  [[nodiscard]] std::string Outside(const std::string& name) const {
    return scratch_.Path("outside/" + name);
  }
  static ImageSource Open(const std::string& path) { return OpenImageSource(path, mediatest::StatOf(path)); }
  // The first `n` bytes the image at `path` gives, or "" with why; the
  // files it is read from in *ids.
  static std::vector<uint8_t> Head(const std::string& path, size_t n, std::string* why,
                                   std::set<std::pair<dev_t, ino_t>>* ids = nullptr) {
    ImageSource source = Open(path);
    *why = source.why;
    if (ids != nullptr) *ids = mediatest::IdsOf(source.files);
    std::vector<uint8_t> got(n);
    if (source.reader == nullptr || source.reader->ReadAt(0, got.data(), n) != static_cast<int64_t>(n))
      return {};
    return got;
  }

  ScratchDir scratch_;
  std::vector<uint8_t> outside_;  // the bytes of the file outside the folder
  std::vector<uint8_t> beside_;   // those of the file of its name beside the image
};

TEST_F(ContainerFolderTest, ANamedFileIsTakenFromTheImagesFolderOnly) {
  struct Case {
    const char* kind;
    const char* file;  // the further file, as it is named outside
    // Makes the image in img/ naming the file as `named`; gives its path.
    std::function<std::string(ContainerFolderTest&, const std::string& named)> make;
    // Puts a file of the same base name beside the image, holding beside_.
    std::function<void(ContainerFolderTest&)> decoy;
    const char* why;  // what the failure says, when the file is only outside
    // A name with a folder is refused even with the file beside: this
    // version of libvmdk cuts such a name short ("../outside/x-flat.vmdk"
    // is opened as "x-flat.vmd") or reads past its end.
    bool folder_refused = false;
  };
  const Case cases[] = {
      {"qcow2 backing file", "base.qcow2",
       [](ContainerFolderTest& t, const std::string& named) {
         EXPECT_TRUE(mediatest::Convert(t.scratch_.Path("outside.raw"), "qcow2", t.Outside("base.qcow2")));
         EXPECT_TRUE(mediatest::QcowOverlay(t.Img("child.qcow2"), named, kBytes));
         return t.Img("child.qcow2");
       },
       [](ContainerFolderTest& t) {
         EXPECT_TRUE(mediatest::Convert(t.scratch_.Path("beside.raw"), "qcow2", t.Img("base.qcow2")));
       },
       "its backing file 'base.qcow2' is not beside it"},
      {"VMDK extent", "x-flat.vmdk",
       [](ContainerFolderTest& t, const std::string& named) {
         mediatest::WriteBytes(t.Outside("x-flat.vmdk"), t.outside_);
         const std::string d = mediatest::VmdkDescriptor({named}, kBytes / 512);
         mediatest::WriteBytes(t.Img("disk.vmdk"), {d.begin(), d.end()});
         return t.Img("disk.vmdk");
       },
       [](ContainerFolderTest& t) { mediatest::WriteBytes(t.Img("x-flat.vmdk"), t.beside_); },
       "an extent of the VMDK image is named with a folder", true},
      {"VHD parent", "base.vhd",
       [](ContainerFolderTest& t, const std::string& named) {
         EXPECT_TRUE(mediatest::Convert(t.scratch_.Path("outside.raw"), "vpc", t.Outside("base.vhd")));
         EXPECT_TRUE(mediatest::DifferencingVhd(t.Img("child.vhd"), mediatest::VhdId(t.Outside("base.vhd")),
                                                named, kBytes));
         return t.Img("child.vhd");
       },
       [](ContainerFolderTest& t) {
         // Another disk under the parent's identifier: the identifier is
         // what a parent is known by, the folder where it is looked for.
         EXPECT_TRUE(mediatest::Convert(t.scratch_.Path("beside.raw"), "vpc", t.Img("base.vhd")));
         mediatest::SetVhdId(t.Img("base.vhd"), mediatest::VhdId(t.Outside("base.vhd")));
       },
       "its parent image (a VHD with the identifier it names) is not beside it"},
  };
  for (const Case& c : cases) {
    for (const bool absolute : {true, false}) {
      SCOPED_TRACE(std::string(c.kind) + (absolute ? ", absolute name" : ", \"../\" name"));
      std::filesystem::remove_all(Img(""));
      std::filesystem::create_directory(Img(""));
      const std::string named = absolute ? Outside(c.file) : std::string("../outside/") + c.file;
      const std::string image = c.make(*this, named);
      std::string why;
      EXPECT_TRUE(Head(image, 4096, &why).empty()) << "the file outside the folder was read";
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      c.decoy(*this);
      std::set<std::pair<dev_t, ino_t>> ids;
      const std::vector<uint8_t> got = Head(image, kBytes, &why, &ids);
      if (c.folder_refused) {
        EXPECT_TRUE(got.empty());
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        continue;
      }
      ASSERT_EQ(got.size(), kBytes) << why;
      EXPECT_TRUE(std::equal(got.begin(), got.end(), beside_.begin())) << "not the file beside the image";
      // The file read is the one listed.
      EXPECT_EQ(ids.count(*mediatest::IdsOfPaths({Img(c.file)}).begin()), 1U);
      EXPECT_EQ(ids.count(*mediatest::IdsOfPaths({Outside(c.file)}).begin()), 0U);
    }
  }
}

TEST_F(ContainerFolderTest, EwfSegmentsAreTakenFromTheImagesFolderOnly) {
  std::vector<uint8_t> raw = mediatest::Pattern(3 * kBytes, 3);
  mediatest::WriteBytes(scratch_.Path("disk.raw"), raw);
  const std::vector<std::string> segments = mediatest::EwfSet(scratch_.Path("disk.raw"), Img("disk"), kBytes);
  ASSERT_GE(segments.size(), 3U);
  // Every segment after the first moved out of the folder.
  for (size_t k = 1; k < segments.size(); ++k) {
    std::filesystem::rename(segments[k], Outside(std::filesystem::path(segments[k]).filename()));
  }
  std::string why;
  EXPECT_TRUE(Head(segments[0], 4096, &why).empty());
  EXPECT_NE(why.find("EWF image"), std::string::npos) << why;
  // Back beside it, the set reads whole.
  for (size_t k = 1; k < segments.size(); ++k) {
    std::filesystem::copy_file(Outside(std::filesystem::path(segments[k]).filename()), segments[k]);
  }
  const std::vector<uint8_t> got = Head(segments[0], raw.size(), &why);
  ASSERT_EQ(got.size(), raw.size()) << why;
  EXPECT_TRUE(got == raw);
}

}  // namespace
}  // namespace norvask

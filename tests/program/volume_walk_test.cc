// The walk the volume tests and the fuzz targets share (support/volume_walk.h)
// against the listing itself: it must enter the directories the listing
// enters, in the listing's order, or the tests built on it check another walk
// than the program's.
#include "support/volume_walk.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/memory_devices.h"

namespace norvask::testing {
namespace {

// A volume that gives each directory out once, as a FAT volume does.
class ClaimingVolume : public MemoryVolume {
 public:
  bool Claim(const DirId& id) override { return claimed_.insert({id.first, id.second}).second; }

 private:
  std::set<std::pair<uint64_t, uint64_t>> claimed_;
};

// The directories a listing of `volume` heads, in order.
std::vector<std::string> ListingHeadings(Volume& volume) {
  TestHost host;
  host.Mount('C', volume);
  EXPECT_EQ(host.Run("/P"), 0);
  const std::string text = host.printer.text();
  const std::string before = "The Files in SubDir  ";
  const std::string after = " Are: ";
  std::vector<std::string> dirs;
  for (size_t at = text.find(before); at != std::string::npos; at = text.find(before, at)) {
    at += before.size();
    const size_t end = text.find(after, at);
    dirs.push_back(text.substr(at, end - at));
  }
  return dirs;
}

// The directories the shared walk opens below the root, in order.
std::vector<std::string> WalkedDirs(MemoryVolume& volume) {
  const WalkResult result = WalkVolume(volume, {});
  EXPECT_EQ(result.refused, 0U);
  std::vector<std::string> dirs;
  for (size_t k = 0; k < volume.calls().size(); ++k) {
    const std::string& call = volume.calls()[k];
    if (call.rfind("OpenDir ", 0) == 0 && call.size() > 8) dirs.push_back(call.substr(8));
  }
  return dirs;
}

TEST(VolumeWalk, EntersWhatTheListingEntersInItsOrder) {
  struct Case {
    const char* what;
    std::function<void(MemoryVolume&)> make;
  };
  const Case cases[] = {
      {"paths at the 255-character bound",
       [](MemoryVolume& v) {
         std::string dir;
         for (int i = 0; i < 27; ++i) {
           v.Dir(dir, "DDDDDDDD");
           dir += "\\DDDDDDDD";
         }
         v.Dir(dir, "ABCDE");      // "C:" and the path: 251, entered
         v.Dir(dir, "ABCDEF");     // 252: its "\*.*" would be cut
         v.Dir(dir, "ABCDE.FGH");  // 255
         v.Dir(dir + "\\ABCDE", "LEAF");
       }},
      {"more than 100 waiting",
       [](MemoryVolume& v) {
         for (int i = 1; i <= 105; ++i) v.Dir("", "D" + std::to_string(i));
         for (const char* name : {"S1", "S2", "S3"}) v.Dir("\\D100", name);
       }},
      {"entries leading back, elsewhere and nowhere",
       [](MemoryVolume& v) {
         v.Dir("", "A");
         v.Dir("", "B");
         v.Dir("\\B", "C");
         v.Link("\\A", "ROOT", "");
         v.Link("\\A", "SELF", "\\A");
         v.Link("\\A", "SIB", "\\B");  // B was given out before: listed, not entered
         v.Link("\\A", "CC", "\\B\\C");
         v.Link("\\A", "", "\\B");
         v.Dir("\\A", "OWN", kAttrDirectory | kAttrHidden);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClaimingVolume listed;
    c.make(listed);
    const std::vector<std::string> want = ListingHeadings(listed);
    ASSERT_FALSE(want.empty());
    ClaimingVolume walked;
    c.make(walked);
    EXPECT_EQ(WalkedDirs(walked), want);
  }
}

}  // namespace
}  // namespace norvask::testing

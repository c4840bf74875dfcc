#include "platform/hostdir/host_dir_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/hostdir/entry_prober.h"
#include "platform/hostdir/usable_cpus.h"
#include "platform/names/dos_names.h"
#include "platform/short_string.h"
#include "support/dos_status_print.h"
#include "temp_tree.h"

namespace norvask {
namespace {

using testing::ListDir;
using testing::Listing;
using testing::RunAsNobody;
using testing::TempTree;
using testing::ThreadsOfThisProcess;

constexpr uint32_t kFirstStamp = 0x00210000;  // 1980-01-01 00:00:00
constexpr uint32_t kLastStamp = 0xFF9FBF7D;   // 2107-12-31 23:59:58

bool IsDeliverableName(std::string_view name) {
  if (name == "." || name == "..") return true;
  DosName form;
  return ShortForm(name, &form) && form.View() == name;
}

void ExpectCleanNames(const Listing& listing) {
  for (const VolumeEntry& e : listing.entries) {
    EXPECT_TRUE(IsDeliverableName(e.Name())) << e.Name();
    EXPECT_EQ(e.attr & kAttrVolume, 0) << e.Name();
  }
}

TEST(HostDirVolumeTest, RootThatCannotBeOpenedIsNotReady) {
  TempTree tree;
  tree.File("plain");
  for (const std::string& root : {tree.Path("missing"), tree.Path("plain")}) {
    auto volume = OpenHostDirVolume(root);
    EXPECT_EQ(volume->Ready(), kNotReady);
    EXPECT_EQ(volume->CheckDir(""), kNotReady);
    EXPECT_EQ(ListDir(*volume, "").open_status, kNotReady);
  }
}

TEST(HostDirVolumeTest, AttributesAndSizesFollowTheHostEntry) {
  TempTree tree;
  tree.File("file.txt", 1234);
  tree.File("readonly.txt", 5, 0444);
  tree.File(".hidden", 7);
  tree.File(".hidero", 1, 0400);
  tree.Dir("sub");
  tree.Dir("ronly", 0555);
  tree.Dir(".git");
  tree.File("sparse.bin", off_t{5} << 30);
  tree.Link("tosub", "sub");
  tree.Link("loop1", "loop2");
  tree.Link("loop2", "loop1");
  tree.Fifo("pipe");
  const std::string sock_path = tree.Path("sock");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(sock);

  struct Case {
    const char* alias;
    uint8_t attr;
    uint64_t size;
  } const cases[] = {
      {"FILE.TXT", 0x20, 1234}, {"READONLY.TXT", 0x21, 5},
      {"HIDDEN~1", 0x22, 7},    {"HIDERO~1", 0x23, 1},
      {"SUB", 0x10, 0},         {"RONLY", 0x10, 0},
      {"GIT~1", 0x12, 0},       {"SPARSE.BIN", 0x20, 5ull << 30},
      {"TOSUB", 0x04, 3},       {"LOOP1", 0x04, 5},
      {"LOOP2", 0x04, 5},       {"PIPE", 0x04, 0},
      {"SOCK", 0x04, 0},
  };
  auto volume = OpenHostDirVolume(tree.Root());
  ASSERT_EQ(volume->Ready(), kOk);
  const Listing listing = ListDir(*volume, "");
  ASSERT_EQ(listing.open_status, kOk);
  EXPECT_EQ(listing.end_status, kNoMoreFiles);
  EXPECT_EQ(listing.entries.size(), std::size(cases));  // no "." or ".." in the root
  for (const Case& c : cases) {
    const VolumeEntry e = listing.Get(c.alias);
    EXPECT_EQ(e.attr, c.attr) << c.alias;
    EXPECT_EQ(e.size, c.size) << c.alias;
  }
  EXPECT_EQ(volume->CheckDir("\\SUB"), kOk);
  EXPECT_EQ(volume->CheckDir("\\TOSUB"), kPathNotFound);  // links are never followed
  EXPECT_EQ(volume->CheckDir("\\LOOP1"), kPathNotFound);
  EXPECT_EQ(volume->CheckDir("\\FILE.TXT"), kPathNotFound);
  EXPECT_EQ(volume->CheckDir("\\NOSUCH"), kPathNotFound);
  EXPECT_EQ(volume->CheckDir("\\SUB\\NOSUCH"), kPathNotFound);
}

TEST(HostDirVolumeTest, DosAttribXattrReplacesTheDosBits) {
  TempTree tree;
  struct Case {
    const char* name;
    const char* alias;
    bool dir;
    const char* value;
    uint8_t attr;
  } const cases[] = {
      {"hidsys", "HIDSYS", false, "0x26", 0x26},  {"plain", "PLAIN", false, "0x0", 0x00},
      {".shown", "SHOWN~1", false, "0x20", 0x20}, {"label", "LABEL", false, "0x28", 0x20},
      {"hdir", "HDIR", true, "0x12", 0x12},       {"adir", "ADIR", true, "0x31", 0x10},
      {"sdir", "SDIR", true, "0x04", 0x14},       {"binary", "BINARY", false, "\x01\x02", 0x20},
  };
  for (const Case& c : cases) {
    c.dir ? tree.Dir(c.name) : tree.File(c.name);
    if (setxattr(tree.Path(c.name).c_str(), "user.DOSATTRIB", c.value, std::strlen(c.value), 0) != 0) {
      GTEST_SKIP() << "no user xattrs here: " << std::strerror(errno);
    }
  }
  auto volume = OpenHostDirVolume(tree.Root());
  const Listing listing = ListDir(*volume, "");
  ExpectCleanNames(listing);
  for (const Case& c : cases) EXPECT_EQ(listing.Get(c.alias).attr, c.attr) << c.name;
}

TEST(HostDirVolumeTest, SubdirectoryStartsWithDotEntriesStampedLikeItselfAndItsParent) {
  TempTree tree;
  tree.Dir("sub");
  tree.File("sub/old", 1);
  tree.File("sub/late", 1);
  tree.SetMtime("sub/old", 86400);
  tree.SetMtime("sub/late", 7258118400);  // 2200-01-01
  tree.SetMtime("sub", 315532800 + 86400 * 40);
  tree.SetMtime("", 0);
  const testing::ScopedTimeZone utc("UTC0");
  auto volume = OpenHostDirVolume(tree.Root());
  const Listing listing = ListDir(*volume, "\\SUB");
  ASSERT_EQ(listing.open_status, kOk);
  ASSERT_EQ(listing.entries.size(), 4u);
  EXPECT_EQ(listing.entries[0].Name(), ".");
  EXPECT_EQ(listing.entries[1].Name(), "..");
  EXPECT_EQ(listing.entries[0].attr, kAttrDirectory);
  EXPECT_EQ(listing.entries[1].attr, kAttrDirectory);
  EXPECT_EQ(listing.entries[0].stamp, ((0u << 9) | (2u << 5) | 10u) << 16);  // its own, 1980-02-10
  EXPECT_EQ(listing.entries[1].stamp, kFirstStamp);                          // the root, 1970
  EXPECT_EQ(listing.Get("OLD").stamp, kFirstStamp);
  struct stat late {};
  ASSERT_EQ(lstat(tree.Path("sub/late").c_str(), &late), 0);
  if (late.st_mtime > 4354819200) {  // the file system holds times past 2107
    EXPECT_EQ(listing.Get("LATE").stamp, kLastStamp);
  }
}

// A directory large enough for helper threads (each with a descriptor of its
// own) to probe much of it: every entry still comes with its own attributes.
TEST(HostDirVolumeTest, EveryEntryOfALargeDirectoryKeepsItsAttributes) {
  TempTree tree;
  std::map<std::string, uint8_t> expected;
  for (int i = 0; i < 600; ++i) {
    const std::string name = "E" + std::to_string(i);
    if (i % 5 == 0) {
      tree.Dir(name);
      expected[name] = kAttrDirectory;
    } else {
      tree.File(name);
      expected[name] = kAttrArchive;
    }
    if (i % 3 == 0) {
      if (setxattr(tree.Path(name).c_str(), "user.DOSATTRIB", "0x27", 4, 0) != 0) {
        GTEST_SKIP() << "no user xattrs here: " << std::strerror(errno);
      }
      expected[name] = i % 5 == 0 ? kAttrDirectory | kAttrHidden | kAttrSystem : 0x27;
    }
  }
  auto volume = OpenHostDirVolume(tree.Root());
  for (int pass = 0; pass < 3; ++pass) {  // the helpers meet the listing at different places
    const Listing listing = ListDir(*volume, "");
    ASSERT_EQ(listing.entries.size(), expected.size());
    for (const auto& [name, attr] : expected) EXPECT_EQ(listing.Get(name).attr, attr) << name;
  }
}

TEST(HostDirVolumeTest, OnOneCpuTheListingProbesAloneAndOnMoreWithHelpers) {
  cpu_set_t old;
  ASSERT_EQ(sched_getaffinity(0, sizeof old, &old), 0);
  TempTree tree;
  for (int i = 0; i < 40; ++i) tree.File("F" + std::to_string(i));
  for (const int cpus : {1, 2}) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
      if (CPU_ISSET(cpu, &old)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    if (UsableCpus() < cpus) {
      sched_setaffinity(0, sizeof old, &old);
      GTEST_SKIP() << "fewer usable CPUs than " << cpus;
    }
    auto volume = OpenHostDirVolume(tree.Root());
    const Listing listing = ListDir(*volume, "");
    const size_t during = ThreadsOfThisProcess();
    volume.reset();  // its helpers are joined
    const size_t after = ThreadsOfThisProcess();
    sched_setaffinity(0, sizeof old, &old);
    EXPECT_EQ(listing.entries.size(), 40u);
    // Helpers only where they get a CPU of their own; on one they would only
    // take turns with the listing.
    EXPECT_EQ(during - after, cpus == 1 ? 0u : 1u) << cpus << " CPUs";
  }
}

// How many descriptors of this process are open on `path`.
int DescriptorsOn(const std::string& path) {
  int n = 0;
  DIR* fds = opendir("/proc/self/fd");
  while (const dirent* d = readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + d->d_name;
    const ssize_t len = readlink(link.c_str(), target, sizeof target);
    if (len > 0 && std::string(target, static_cast<size_t>(len)) == path) ++n;
  }
  closedir(fds);
  return n;
}

// A helper reads the directories ahead while the listing goes on: waits up
// to five seconds for `path` to be open.
int DescriptorsOnSoon(const std::string& path) {
  for (int i = 0; i < 500 && DescriptorsOn(path) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return DescriptorsOn(path);
}

bool TwoCpus() { return UsableCpus() >= 2; }

std::vector<std::string> SortedNames(const Listing& listing) {
  std::vector<std::string> names = listing.Names();
  std::sort(names.begin(), names.end());
  return names;
}

// With a helper, listing a directory reads the one the walk lists next (here
// its only subdirectory) ahead. Whatever happens to that directory before
// its turn, the listing then shows it as it is, never as it was read.
TEST(HostDirVolumeTest, DirectoryReadAheadIsListedAsItIsWhenItsTurnComes) {
  if (!TwoCpus()) GTEST_SKIP() << "one CPU: nothing is read ahead";
  struct Case {
    const char* what;
    std::function<void(const TempTree&)> change;
    bool by_id;  // \\NEXT opened as the directory found, or by its name alone
    DosStatus status;
    std::vector<std::string> listed;
  };
  const std::vector<std::string> kAsRead = {".", "..", "ONE", "THREE", "TWO"};
  auto move_away = [](const TempTree& t) {
    ASSERT_EQ(rename(t.Path("next").c_str(), t.Path("moved").c_str()), 0);
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const TempTree&) {}, true, kOk, kAsRead},
      {"file made",
       [](const TempTree& t) { t.File("next/four"); },
       true,
       kOk,
       {".", "..", "FOUR", "ONE", "THREE", "TWO"}},
      {"file removed",
       [](const TempTree& t) { ASSERT_EQ(unlink(t.Path("next/two").c_str()), 0); },
       true,
       kOk,
       {".", "..", "ONE", "THREE"}},
      {"renamed", move_away, true, kPathNotFound, {}},
      {"removed",
       [](const TempTree& t) {
         for (const char* f : {"one", "two", "three"})
           ASSERT_EQ(unlink(t.Path(std::string("next/") + f).c_str()), 0);
         ASSERT_EQ(rmdir(t.Path("next").c_str()), 0);
       },
       true,
       kPathNotFound,
       {}},
      {"replaced by a file",
       [&](const TempTree& t) {
         move_away(t);
         t.File("next");
       },
       false,
       kPathNotFound,
       {}},
      {"replaced by a directory",
       [&](const TempTree& t) {
         move_away(t);
         t.Dir("next");
         t.File("next/other");
       },
       false,
       kOk,
       {".", "..", "OTHER"}},
      {"replaced by a directory, asked for as the one listed",
       [&](const TempTree& t) {
         move_away(t);
         t.Dir("next");
         t.File("next/other");
       },
       true,
       kPathNotFound,
       {}},
  };
  for (const Case& c : cases) {
    TempTree tree;
    for (const char* f : {"f1", "f2", "f3", "f4"}) tree.File(f);
    tree.Dir("next");
    for (const char* f : {"one", "two", "three"}) tree.File(std::string("next/") + f);
    auto volume = OpenHostDirVolume(tree.Root());
    const Listing root = ListDir(*volume, "");
    ASSERT_EQ(root.entries.size(), 5u) << c.what;
    const DirId found = root.Get("NEXT").dir;
    EXPECT_GE(DescriptorsOnSoon(tree.Path("next")), 1) << c.what << ": not read ahead";
    // Past a tick of the coarsest clock a file system may stamp changes with.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.change(tree);
    ASSERT_EQ(volume->CheckDir(""), kOk);
    Listing next;
    next.open_status = volume->OpenDir("\\NEXT", c.by_id ? &found : nullptr);
    VolumeEntry entry;
    while (next.open_status == kOk && volume->NextEntry(&entry) == kOk) next.entries.push_back(entry);
    EXPECT_EQ(next.open_status, c.status) << c.what;
    EXPECT_EQ(SortedNames(next), c.listed) << c.what;
    if (access(tree.Path("moved").c_str(), F_OK) == 0) {
      EXPECT_EQ(SortedNames(ListDir(*volume, "\\MOVED")), kAsRead) << c.what;
    }
  }
}

// Listing each directory of a tree in the walk's order (the last
// subdirectory delivered first), the volume has the next directory of that
// order read ahead by the time the listing of one ends, whether the next is
// a subdirectory of the one listed, of one read ahead, or one delivered
// before (helpers read them, so it may still be under way); and once the
// volume goes, no descriptor of the tree is left open.
TEST(HostDirVolumeTest, TheDirectoriesReadAheadAreTheWalksNextOnes) {
  if (!TwoCpus()) GTEST_SKIP() << "one CPU: nothing is read ahead";
  TempTree tree;
  const std::vector<std::string> dirs = {"d1", "d1/e1", "d1/e2",    "d1/e2/g1",   "d2",
                                         "d3", "d3/e1", "d3/e1/g1", "d3/e1/g2",   "d3/e2",
                                         "d4", "d4/e1", "d4/e1/g1", "d4/e1/g1/h1"};
  for (const std::string& d : dirs) {
    tree.Dir(d);
    for (const char* f : {"/f1", "/f2", "/f3", "/f4"}) tree.File(d + f);
  }
  for (const char* f : {"f1", "f2", "f3", "f4"}) tree.File(f);
  // The walk's order, from the order the host returns the names in.
  std::vector<std::string> order;
  std::map<std::string, size_t> subdirs;
  std::vector<std::string> stack = {""};
  while (!stack.empty()) {
    const std::string dir = stack.back();
    stack.pop_back();
    order.push_back(dir);
    DIR* d = opendir(tree.Path(dir).c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = readdir(d)) {
      if (e->d_type != DT_DIR || e->d_name[0] == '.') continue;
      stack.push_back(dir.empty() ? e->d_name : dir + "/" + e->d_name);
      ++subdirs[dir];
    }
    closedir(d);
  }
  ASSERT_EQ(order.size(), dirs.size() + 1);
  auto volume = OpenHostDirVolume(tree.Root());
  for (size_t k = 0; k < order.size(); ++k) {
    std::string dos = order[k].empty() ? "" : "\\" + order[k];
    std::replace(dos.begin(), dos.end(), '/', '\\');
    std::transform(dos.begin(), dos.end(), dos.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    ASSERT_EQ(ListDir(*volume, dos).entries.size(), 4u + (k > 0 ? 2u : 0u) + subdirs[order[k]]) << order[k];
    if (k + 1 < order.size()) {
      EXPECT_GE(DescriptorsOnSoon(tree.Path(order[k + 1])), 1)
          << "after " << order[k] << ": the next not read ahead";
    }
  }
  volume.reset();
  for (const std::string& d : order) EXPECT_EQ(DescriptorsOn(tree.Path(d)), 0) << d << " left open";
}

// The walk lists a directory other than the one read ahead (the guess was
// wrong, or it dropped the one guessed), enters one read ahead and leaves it
// unlisted, or ends in the middle of a listing
// (a break, a failed write) while a large directory ahead is being probed.
TEST(HostDirVolumeTest, ListingsStayWholeWhenTheDirectoryAheadIsNotTheNextOrNeverListed) {
  if (!TwoCpus()) GTEST_SKIP() << "one CPU: nothing is read ahead";
  TempTree tree;
  for (const char* f : {"f1", "f2", "f3", "f4"}) tree.File(f);
  tree.Dir("big");
  for (int i = 0; i < 3000; ++i) tree.File("big/f" + std::to_string(i), i);
  tree.Dir("small");
  tree.File("small/one", 1);
  tree.Dir("small/inner");
  tree.File("small/inner/deep", 2);
  for (int round = 0; round < 20; ++round) {
    auto volume = OpenHostDirVolume(tree.Root());
    const Listing root = ListDir(*volume, "");
    ASSERT_EQ(root.entries.size(), 6u);
    // Entered by the id it was listed with (through the descriptor it was
    // read ahead by, its probes likely under way), left for another before
    // it is listed, then listed.
    const DirId big = root.Get("BIG").dir;
    ASSERT_EQ(volume->CheckDir("\\BIG", &big), kOk);
    ASSERT_EQ(volume->CheckDir("\\SMALL"), kOk);
    const Listing first = ListDir(*volume, "\\BIG");
    ASSERT_EQ(first.open_status, kOk);
    EXPECT_EQ(first.end_status, kNoMoreFiles);
    EXPECT_EQ(first.entries.size(), 3002u);
    // Whichever was read ahead, each comes whole, in any order, also after a
    // listing left in the middle.
    const char* order[] = {"\\SMALL\\INNER", "\\BIG", "\\SMALL", "\\BIG", "\\SMALL\\INNER"};
    for (const char* path : order) {
      ASSERT_EQ(volume->OpenDir(path), kOk) << path;
      VolumeEntry entry;
      ASSERT_EQ(volume->NextEntry(&entry), kOk) << path;  // left after one entry
    }
    EXPECT_EQ(ListDir(*volume, "\\BIG").entries.size(), 3002u);
    const Listing small = ListDir(*volume, "\\SMALL");
    EXPECT_EQ(SortedNames(small), (std::vector<std::string>{".", "..", "INNER", "ONE"}));
    EXPECT_EQ(ListDir(*volume, "\\SMALL\\INNER").Get("DEEP").size, 2u);
    // The volume goes with a directory read ahead and (likely) being probed.
    ASSERT_EQ(volume->OpenDir(""), kOk);
    VolumeEntry entry;
    ASSERT_EQ(volume->NextEntry(&entry), kOk);
  }
}

TEST(HostDirVolumeTest, EntriesComeInTheOrderTheHostReturnsThem) {
  TempTree tree;
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) tree.File("f" + std::to_string(i * 7919 % 1000) + ".x");
  DIR* dir = opendir(tree.Root().c_str());
  while (const dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    for (char& c : name) c = UpCase(c);
    expected.push_back(name);
  }
  closedir(dir);
  auto volume = OpenHostDirVolume(tree.Root());
  EXPECT_EQ(ListDir(*volume, "").Names(), expected);
}

// Host names that are no DOS names, made in two different orders: the same
// aliases come out, and each alias path leads back to its directory.
TEST(HostDirVolumeTest, AliasesDependOnlyOnTheNamesAndLeadBack) {
  const std::vector<std::string> names = {"readme.txt",
                                          "README.TXT",
                                          "ReadMe.txt",
                                          "a long directory name",
                                          "a long directory name 2",
                                          "caf\xc3\xa9",
                                          "\x1b[2Jclear",
                                          "tab\there",
                                          ".config",
                                          "x.y.z",
                                          "UPPER",
                                          "lower"};
  std::map<std::string, uint64_t> first;
  for (int round = 0; round < 2; ++round) {
    TempTree tree;
    for (size_t k = 0; k < names.size(); ++k) {
      const size_t i = round == 0 ? k : names.size() - 1 - k;
      tree.Dir(names[i]);
      tree.File(names[i] + "/" + names[i], static_cast<off_t>(100 + i));  // its identity
    }
    auto volume = OpenHostDirVolume(tree.Root());
    const Listing root = ListDir(*volume, "");
    ExpectCleanNames(root);
    ASSERT_EQ(root.entries.size(), names.size());
    std::map<std::string, uint64_t> found;
    for (const VolumeEntry& dir : root.entries) {
      const std::string path = "\\" + std::string(dir.Name());
      ASSERT_EQ(volume->CheckDir(path), kOk) << path;
      const Listing sub = ListDir(*volume, path);
      ExpectCleanNames(sub);
      ASSERT_EQ(sub.entries.size(), 3u) << path;
      found[path] = sub.entries[2].size;
    }
    // A volume that never listed the root resolves the paths by reading again.
    auto fresh = OpenHostDirVolume(tree.Root());
    for (const auto& [path, id] : found) {
      const Listing sub = ListDir(*fresh, path);
      ASSERT_EQ(sub.open_status, kOk) << path;
      ASSERT_EQ(sub.entries.size(), 3u) << path;
      EXPECT_EQ(sub.entries[2].size, id) << path;
    }
    if (round == 0) {
      first = found;
    } else {
      EXPECT_EQ(found, first);  // the same alias for the same directory, whatever the creation order
    }
  }
}

TEST(HostDirVolumeTest, DeepPathsResolveWithAndWithoutCache) {
  TempTree tree;
  std::string rel;
  std::string dos;
  for (int depth = 0; depth < 40; ++depth) {
    rel += (depth ? "/" : "") + std::string("level directory ") + std::to_string(depth);
    dos += "\\LEVELD~1";
    tree.Dir(rel);
  }
  tree.File(rel + "/bottom", 42);
  auto walked = OpenHostDirVolume(tree.Root());
  std::string path;
  for (int depth = 0; depth < 40; ++depth) {
    const Listing listing = ListDir(*walked, path);
    ASSERT_EQ(listing.open_status, kOk) << path;
    path += "\\" + std::string(listing.entries.back().Name());
  }
  EXPECT_EQ(path, dos);
  EXPECT_EQ(ListDir(*walked, path).Get("BOTTOM").size, 42u);
  auto fresh = OpenHostDirVolume(tree.Root());
  EXPECT_EQ(ListDir(*fresh, dos).Get("BOTTOM").size, 42u);
  EXPECT_EQ(ListDir(*fresh, "\\leveld~1\\.\\LEVELD~1\\..").Get("LEVELD~1").attr, kAttrDirectory);
  EXPECT_EQ(fresh->CheckDir("\\.."), kPathNotFound);
}

TEST(HostDirVolumeTest, DirectoryRemovedAfterItsParentWasListedIsNotFound) {
  TempTree tree;
  tree.Dir("gone");
  tree.Dir("kept");
  tree.Dir("later");
  auto volume = OpenHostDirVolume(tree.Root());
  ASSERT_EQ(ListDir(*volume, "").entries.size(), 3u);
  ASSERT_EQ(rmdir(tree.Path("gone").c_str()), 0);
  EXPECT_EQ(volume->CheckDir("\\GONE"), kPathNotFound);
  EXPECT_EQ(ListDir(*volume, "\\GONE").open_status, kPathNotFound);
  EXPECT_EQ(volume->CheckDir("\\KEPT"), kOk);
  EXPECT_EQ(volume->CheckDir("\\LATER"), kOk);
  ASSERT_EQ(rmdir(tree.Path("later").c_str()), 0);
  EXPECT_EQ(volume->CheckDir("\\LATER"), kPathNotFound);  // entered, then removed
  EXPECT_EQ(volume->CheckDir("\\KEPT"), kOk);
  // Gone while the volume had gone back up to the root, as the walk does.
  tree.Dir("kept/deep");
  ASSERT_EQ(ListDir(*volume, "\\KEPT").entries.size(), 3u);
  EXPECT_EQ(volume->CheckDir("\\KEPT\\DEEP"), kOk);
  EXPECT_EQ(volume->CheckDir(""), kOk);
  ASSERT_EQ(rmdir(tree.Path("kept/deep").c_str()), 0);
  EXPECT_EQ(volume->CheckDir("\\KEPT\\DEEP"), kPathNotFound);
  EXPECT_EQ(ListDir(*volume, "\\KEPT").entries.size(), 2u);
}

// Given the directory an entry led to, the volume enters that one: a
// directory that has taken its name since is not it, whether the name was
// entered before or not; the one renamed away is still itself while held.
TEST(HostDirVolumeTest, DirectoryFoundIsEnteredAsItselfNeverANamesake) {
  for (const bool entered_before : {false, true}) {
    TempTree tree;
    tree.Dir("a");
    tree.File("a/one");
    auto volume = OpenHostDirVolume(tree.Root());
    const DirId found = ListDir(*volume, "").Get("A").dir;
    if (entered_before) {
      ASSERT_EQ(volume->CheckDir("\\A"), kOk);
    }
    ASSERT_EQ(rename(tree.Path("a").c_str(), tree.Path("b").c_str()), 0);
    tree.Dir("a");
    tree.File("a/two");
    if (entered_before) {
      EXPECT_EQ(volume->CheckDir("\\A", &found), kOk);  // held open: still the one found
    }
    const DirId namesake = ListDir(*volume, "").Get("A").dir;
    EXPECT_NE(namesake, found);
    EXPECT_EQ(volume->CheckDir("\\A", &namesake), kOk) << entered_before;
    EXPECT_EQ(ListDir(*volume, "").Get("A").dir, namesake);
    const Listing listing = ListDir(*volume, "\\B");
    EXPECT_EQ(listing.Get("ONE").attr, kAttrArchive) << entered_before;
    EXPECT_EQ(volume->CheckDir("\\A", &found), kPathNotFound) << entered_before;
    EXPECT_EQ(volume->OpenDir("\\A", &found), kPathNotFound) << entered_before;
    EXPECT_EQ(volume->CheckDir("\\B", &found), kOk) << entered_before;
  }
}

TEST(HostDirVolumeTest, ListingSurvivesCheckDirElsewhere) {
  TempTree tree;
  tree.Dir("a");
  tree.Dir("a/b");
  tree.File("a/f1");
  tree.File("a/f2");
  auto volume = OpenHostDirVolume(tree.Root());
  ASSERT_EQ(volume->OpenDir("\\A"), kOk);
  VolumeEntry e;
  ASSERT_EQ(volume->NextEntry(&e), kOk);
  EXPECT_EQ(volume->CheckDir(""), kOk);
  int count = 1;
  while (volume->NextEntry(&e) == kOk) ++count;
  EXPECT_EQ(count, 5);
}

// Unreadable and unsearchable directories get the system bit; as root, the
// check runs as an ordinary user, for whom the modes count.
TEST(HostDirVolumeTest, DirectoryTheUserCannotEnterGetsSystemBit) {
  TempTree tree;
  tree.Dir("noread", 0311);
  tree.Dir("nosearch", 0644);
  tree.Dir("closed", 0);
  tree.Dir("open");
  const std::string result = RunAsNobody([&] {
    auto volume = OpenHostDirVolume(tree.Root());
    std::string out;
    for (const VolumeEntry& e : ListDir(*volume, "").entries) {
      out += std::string(e.Name()) + "=" + std::to_string(e.attr) + " ";
    }
    for (const char* dir : {"\\NOREAD", "\\NOSEARCH", "\\CLOSED", "\\OPEN"}) {
      out += std::to_string(DosCode(volume->CheckDir(dir))) + " ";
    }
    return out;
  });
  for (const char* part : {"NOREAD=20 ", "NOSEARCH=20 ", "CLOSED=20 ", "OPEN=16 "}) {
    EXPECT_NE(result.find(part), std::string::npos) << result;
  }
  EXPECT_NE(result.find(" 5 5 5 0 "), std::string::npos) << result;
}

// A bind mount of an ancestor inside the tree would make the walk go round.
TEST(HostDirVolumeTest, BindMountOfAnAncestorGetsSystemBit) {
  TempTree tree;
  tree.Dir("a");
  tree.Dir("a/loop");
  tree.Dir("a/self");
  tree.Dir("a/other");
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    std::string out = "skip";
    // A mount namespace of its own (in a user namespace without root), so
    // that the mounts go with the child.
    const bool alone = unshare(CLONE_NEWNS) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
    if (alone && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount(tree.Root().c_str(), tree.Path("a/loop").c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        mount(tree.Path("a").c_str(), tree.Path("a/self").c_str(), nullptr, MS_BIND, nullptr) == 0) {
      auto volume = OpenHostDirVolume(tree.Root());
      out.clear();
      for (const VolumeEntry& e : ListDir(*volume, "\\A").entries) {
        out += std::string(e.Name()) + "=" + std::to_string(e.attr) + " ";
      }
    }
    _exit(write(pipe_fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  close(pipe_fds[1]);
  char buf[512];
  const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
  close(pipe_fds[0]);
  waitpid(pid, nullptr, 0);
  const std::string out(buf, n > 0 ? static_cast<size_t>(n) : 0);
  if (out == "skip") GTEST_SKIP() << "cannot bind-mount here";
  for (const char* part : {".=16 ", "..=16 ", "LOOP=20 ", "SELF=20 ", "OTHER=16 "}) {
    EXPECT_NE((" " + out).find(std::string(" ") + part), std::string::npos) << out;
  }
}

TEST(HostDirVolumeTest, SpaceIsThatOfTheRootFileSystem) {
  TempTree tree;
  auto volume = OpenHostDirVolume(tree.Root());
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(tree.Root().c_str(), &vfs), 0);
  const VolumeSpace space = volume->Space();
  EXPECT_EQ(space.total, static_cast<int64_t>(vfs.f_blocks * vfs.f_frsize));
  EXPECT_GT(space.free, 0);
  EXPECT_LE(space.free, space.total);
  EXPECT_EQ(OpenHostDirVolume(tree.Path("none"))->Space().total, -1);
}

}  // namespace
}  // namespace norvask

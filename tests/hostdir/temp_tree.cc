/*
 * Builds scratch directory trees under /tmp and removes them, and helps tests list a volume's
 * directory, switch the time zone, run code without root rights and count threads. Tree-building
 * calls go through Check, which turns a failed system call into an exception, so a test does not
 * go on with a half-built tree. Removal ignores errors instead, as it runs in a destructor.
 */
#include "temp_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace norvask::testing {
namespace {

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

int RemoveOne(const char* path, const struct stat* /*st*/, int type, struct FTW* /*ftw*/) {
  // FTW_DP marks a directory whose contents were visited first, so rmdir finds it emptied.
  // Returning 0 keeps the walk going after a failure.
  if (type == FTW_DP) {
    rmdir(path);
  } else {
    unlink(path);
  }
  return 0;
}

int OpenUp(const char* path, const struct stat* /*st*/, int type, struct FTW* /*ftw*/) {
  // FTW_DNR is a directory that could not be read, such as one a test made with mode 0.
  if (type == FTW_D || type == FTW_DNR) chmod(path, 0755);
  return 0;
}

}  // namespace

TempTree::TempTree() {
  char tmpl[] = "/tmp/norvask-hostdir-XXXXXX";
  Check(mkdtemp(tmpl) != nullptr, "mkdtemp");
  root_ = tmpl;
  // mkdtemp gives mode 0700, which would keep the user of RunAsNobody out.
  Check(chmod(root_.c_str(), 0755) == 0, "chmod");
}

TempTree::~TempTree() {
  // Modes are opened up first so that the second walk can empty the directories. FTW_PHYS keeps
  // both walks from following links out of the tree.
  nftw(root_.c_str(), OpenUp, 16, FTW_PHYS | FTW_MOUNT);
  nftw(root_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

void TempTree::Dir(std::string_view rel, mode_t mode) const {
  Check(mkdir(Path(rel).c_str(), 0755) == 0, "mkdir " + std::string(rel));
  // The umask cuts the mode given to mkdir but not the one given to chmod.
  Check(chmod(Path(rel).c_str(), mode) == 0, "chmod");
}

void TempTree::File(std::string_view rel, off_t size, mode_t mode) const {
  const int fd = open(Path(rel).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  Check(fd >= 0, "create " + std::string(rel));
  const bool ok = ftruncate(fd, size) == 0;
  close(fd);
  Check(ok, "ftruncate");
  Check(chmod(Path(rel).c_str(), mode) == 0, "chmod");
}

void TempTree::Link(std::string_view rel, std::string_view target) const {
  Check(symlink(std::string(target).c_str(), Path(rel).c_str()) == 0, "symlink");
}

void TempTree::Fifo(std::string_view rel) const { Check(mkfifo(Path(rel).c_str(), 0644) == 0, "mkfifo"); }

void TempTree::SetMtime(std::string_view rel, time_t t) const {
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  Check(utimensat(AT_FDCWD, Path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0, "utimensat");
}

VolumeEntry Listing::Get(std::string_view name) const {
  for (const VolumeEntry& e : entries) {
    if (e.Name() == name) return e;
  }
  ADD_FAILURE() << "no entry " << name;
  return {};
}

std::vector<std::string> Listing::Names() const {
  std::vector<std::string> names;
  for (const VolumeEntry& e : entries) names.emplace_back(e.Name());
  return names;
}

Listing ListDir(Volume& volume, std::string_view dir) {
  Listing listing;
  listing.open_status = volume.OpenDir(dir);
  // After a failed open, end_status stays kOk and entries stays empty, so callers look at
  // open_status first.
  if (listing.open_status != kOk) return listing;
  VolumeEntry entry;
  while ((listing.end_status = volume.NextEntry(&entry)) == kOk) listing.entries.push_back(entry);
  return listing;
}

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  // The old value is copied before setenv can invalidate the pointer; had_ tells an empty TZ from
  // an unset one.
  if (const char* old = std::getenv("TZ")) {
    old_ = old;
    had_ = true;
  }
  setenv("TZ", tz, 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (had_) {
    setenv("TZ", old_.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

std::string RunAsNobody(const std::function<std::string()>& body) {
  int pipe_fds[2];
  Check(pipe(pipe_fds) == 0, "pipe");
  const pid_t pid = fork();
  Check(pid >= 0, "fork");
  if (pid == 0) {
    close(pipe_fds[0]);
    // The user goes last, since after setuid the process may no longer change its groups.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    const std::string out = body();
    const bool ok = write(pipe_fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    // _exit runs no destructors or exit handlers, so the child does not remove the parent's
    // TempTree.
    _exit(ok ? 0 : 4);
  }
  // While the parent held a write end, read would never report the end of the data. Reading comes
  // before waitpid because a child with more output than the pipe holds would block.
  close(pipe_fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return out;
}

size_t ThreadsOfThisProcess() {
  size_t n = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dir != nullptr && readdir(dir) != nullptr) ++n;
  if (dir != nullptr) closedir(dir);
  return n - 2;  // "." and ".."
}

}  // namespace norvask::testing

#include "platform/hostdir/dir_reader.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace norvask {
namespace {

// The head of a struct linux_dirent64 record; the name follows it.
struct Dirent64Head {
  uint64_t ino;
  int64_t off;
  uint16_t reclen;
  uint8_t type;
};
constexpr size_t kNameOffset = 19;  // offsetof(struct linux_dirent64, d_name)

}  // namespace

void DirReader::Reserve(size_t room) {
  if (cap_ - used_ >= room) return;
  size_t cap = cap_ == 0 ? 2 * kChunk : cap_;
  while (cap - used_ < room) cap *= 2;
  auto bigger = std::make_unique<char[]>(cap);
  if (used_ != 0) std::memcpy(bigger.get(), buf_.get(), used_);
  buf_ = std::move(bigger);
  cap_ = cap;
}

int DirReader::ReadAll(int fd, bool rewind) {
  used_ = 0;
  names_.clear();
  types_.clear();
  if (rewind && lseek(fd, 0, SEEK_SET) < 0) return errno;
  for (;;) {
    Reserve(kChunk);
    const long got = syscall(SYS_getdents64, fd, buf_.get() + used_, cap_ - used_);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    used_ += static_cast<size_t>(got);
  }
  for (size_t off = 0; off < used_;) {
    Dirent64Head head{};
    std::memcpy(&head, buf_.get() + off, sizeof head);
    const char* name = buf_.get() + off + kNameOffset;
    const size_t len = strnlen(name, head.reclen - kNameOffset);
    off += head.reclen;
    if (len == 0 || (name[0] == '.' && (len == 1 || (len == 2 && name[1] == '.')))) continue;
    names_.emplace_back(name, len);
    types_.push_back(head.type);
  }
  return 0;
}

}  // namespace norvask

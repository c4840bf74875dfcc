#include "platform/hostdir/dir_reader.h"

#include <dirent.h>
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
constexpr size_t kNameOffset = 19;   // offsetof(struct linux_dirent64, d_name), d_type just before
constexpr size_t kRecordRoom = 512;  // more than the largest record (a 255-byte name)

}  // namespace

// Inlined: it runs for every entry read.
[[gnu::always_inline]] inline void DirReader::Add(const char* name, size_t len, uint8_t type) {
  const auto index = static_cast<uint32_t>(names_.size());
  if (type == DT_UNKNOWN) {
    marks_.push_back(index | kUnknownMark);
  } else if (type == DT_DIR && name[0] != '.') {
    marks_.push_back(index);
  }
  names_.emplace_back(name, len);
  types_.push_back(type);
}

int DirReader::ReadBatch(bool seek) {
  names_.clear();
  types_.clear();
  marks_.clear();
  // From where this reader stopped: another reader of the same directory
  // (a lookup beside an open listing) may have moved the offset.
  if (seek && lseek(fd_, offset_, SEEK_SET) < 0) return errno;
  if (!buf_) {
    // Not cleared: pages no batch has reached yet cost no memory.
    buf_ = std::make_unique_for_overwrite<char[]>(kBatch);
    names_.reserve(kBatch / 24);  // records are 24 bytes at the least
    types_.reserve(kBatch / 24);
    marks_.reserve(kBatch / 24);
  }
  size_t used = 0;
  while (!last_ && kBatch - used >= kRecordRoom) {
    const long got = syscall(SYS_getdents64, fd_, buf_.get() + used, kBatch - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) last_ = true;
    used += static_cast<size_t>(got);
  }
  for (size_t off = 0; off < used;) {
    Dirent64Head head{};
    std::memcpy(&head, buf_.get() + off, sizeof head);
    const char* name = buf_.get() + off + kNameOffset;
    const size_t len = strnlen(name, head.reclen - kNameOffset);
    off += head.reclen;
    offset_ = head.off;
    if (len == 0 || (name[0] == '.' && (len == 1 || (len == 2 && name[1] == '.')))) continue;
    Add(name, len, head.type);
    if (copying_ && copy_.Size() + len + 2 > kCopyBytes) {
      copying_ = false;
      copy_.Release();
    }
    if (copying_) copy_.Append(name - 1, len + 2);  // the record's type byte, the name, its NUL
  }
  if (last_ && copying_) complete_ = true;
  copying_ = copying_ && !last_;
  return 0;
}

void DirReader::ReplayBatch() {
  names_.clear();
  types_.clear();
  marks_.clear();
  // As many names as a batch read from the directory could hold at most.
  while (replay_at_ < copy_.Size() && names_.size() < kBatch / 24) {
    const char* name = &copy_[replay_at_ + 1];
    const size_t len = std::strlen(name);
    Add(name, len, static_cast<uint8_t>(copy_[replay_at_]));
    replay_at_ += len + 2;
  }
}

int DirReader::Open(int fd, bool rewind) {
  fd_ = fd;
  batch_ = 0;
  last_ = false;
  pending_ = true;
  copy_.Clear();
  copying_ = true;
  complete_ = false;
  replaying_ = false;
  offset_ = 0;
  return ReadBatch(rewind);
}

int DirReader::Rewind() {
  pending_ = true;
  if (batch_ == 0) return 0;
  if (complete_) {
    replaying_ = true;
    replay_at_ = 0;
    ReplayBatch();
    return 0;
  }
  copying_ = false;
  batch_ = 0;
  last_ = false;
  offset_ = 0;
  return ReadBatch(true);
}

int DirReader::Next(std::span<const std::string_view>* names) {
  if (!pending_ && replaying_) {
    ReplayBatch();
    *names = names_;
    return 0;
  }
  if (!pending_) {
    if (last_) {
      *names = {};  // the batch stays, for a reading from the start
      return 0;
    }
    ++batch_;
    if (const int err = ReadBatch(true); err != 0) return err;
  }
  pending_ = false;
  *names = names_;
  return 0;
}

}  // namespace norvask

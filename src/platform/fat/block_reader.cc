/*
 * Serves byte ranges from memory, from a window of another reader, or from a file or block device.
 * Each reader clips a request to its own end, so a short count marks the end of the medium and not
 * an error. A slice shifts the clipped request by its start and passes on what its base returns,
 * -1 included.
 */
#include "platform/fat/block_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace norvask {

int64_t MemoryBlockReader::ReadAt(uint64_t offset, void* buf, size_t n) {
  if (offset >= bytes_.size()) return 0;
  const size_t count = std::min<uint64_t>(n, bytes_.size() - offset);
  if (count != 0) std::memcpy(buf, bytes_.data() + offset, count);
  return static_cast<int64_t>(count);
}

SliceBlockReader::SliceBlockReader(BlockReader& base, uint64_t start, uint64_t length)
    : base_(base), start_(start) {
  const uint64_t size = base_.Size();
  // A start at or past the base's end leaves length_ 0, and the test keeps size - start_ from
  // wrapping. With a base of 1000 bytes, start 900 and length 300 give length_ 100.
  if (start_ < size) length_ = std::min(length, size - start_);
}

int64_t SliceBlockReader::ReadAt(uint64_t offset, void* buf, size_t n) {
  if (offset >= length_) return 0;
  const size_t count = std::min<uint64_t>(n, length_ - offset);
  return base_.ReadAt(start_ + offset, buf, count);
}

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO";
  if (S_ISSOCK(mode)) return "is a socket";
  if (S_ISCHR(mode)) return "is a character device";
  return "is not a regular file or block device";
}

}  // namespace

std::unique_ptr<FileBlockReader> FileBlockReader::Open(const std::string& path, std::string* why) {
  // Look before opening: opening a character device or FIFO can block or act.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) {
    *why = std::strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(before.st_mode) && !S_ISBLK(before.st_mode)) {
    *why = KindOf(before.st_mode);
    return nullptr;
  }
  // O_NONBLOCK keeps the open from waiting if the path has become a FIFO since stat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *why = std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  // Checks the type again on the descriptor, since the path may name something else by now.
  if (::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))) {
    *why = KindOf(st.st_mode);
    ::close(fd);
    return nullptr;
  }
  auto size = static_cast<uint64_t>(st.st_size);
  if (S_ISBLK(st.st_mode)) {
    // For a block device st_size does not give the capacity, so the end is sought; pread takes its
    // own offset, so the moved position does not matter.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    size = end < 0 ? 0 : static_cast<uint64_t>(end);
  }
  return std::unique_ptr<FileBlockReader>(new FileBlockReader(fd, size));
}

FileBlockReader::~FileBlockReader() { ::close(fd_); }

int64_t FileBlockReader::ReadAt(uint64_t offset, void* buf, size_t n) {
  size_t done = 0;
  auto* out = static_cast<char*>(buf);
  while (done < n) {
    if (offset + done >= size_) break;
    const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      // An interrupted call moved no bytes, so the same range is asked for again.
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

}  // namespace norvask

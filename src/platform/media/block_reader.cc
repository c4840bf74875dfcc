/*
 * Turns reads at absolute offsets into copies from memory, shifted reads of a base reader, or
 * pread calls on a descriptor. A path is checked with stat, opened, then checked again with fstat,
 * and the size found at that point stays fixed for the reader's life. Failures come back as
 * negative errno values, which a slice passes on unchanged.
 */
#include "platform/media/block_reader.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/file_kind.h"

namespace norvask {

int64_t MemoryBlockReader::ReadAt(uint64_t offset, void* buf, size_t n) {
  // Leaving here first keeps the subtraction below from wrapping. With 10 bytes, offset 8 and n 4,
  // count is 2.
  if (offset >= bytes_.size()) return 0;
  const size_t count = std::min<uint64_t>(n, bytes_.size() - offset);
  if (count != 0) std::memcpy(buf, bytes_.data() + offset, count);
  return static_cast<int64_t>(count);
}

SliceBlockReader::SliceBlockReader(std::shared_ptr<BlockReader> base, uint64_t start, uint64_t length)
    : base_(std::move(base)), start_(start) {
  const uint64_t size = base_->Size();
  // A start at or past the base's end leaves length_ 0, so reads give 0. Comparing with size -
  // start_ avoids a sum that could overflow: size 100, start 90 and a huge length give 10.
  if (start_ < size) length_ = std::min(length, size - start_);
}

int64_t SliceBlockReader::ReadAt(uint64_t offset, void* buf, size_t n) {
  if (offset >= length_) return 0;
  const size_t count = std::min<uint64_t>(n, length_ - offset);
  return base_->ReadAt(start_ + offset, buf, count);
}

std::unique_ptr<FileBlockReader> FileBlockReader::Open(const std::string& path, std::string* why) {
  // Look before opening: opening a character device or FIFO can block or act.
  struct stat seen {};
  if (::stat(path.c_str(), &seen) != 0) {
    *why = std::strerror(errno);
    return nullptr;
  }
  return Open(path, seen, why);
}

std::unique_ptr<FileBlockReader> FileBlockReader::Open(const std::string& path, const struct stat& seen,
                                                       std::string* why) {
  const auto usable = [](mode_t mode) { return S_ISREG(mode) || S_ISBLK(mode); };
  if (!usable(seen.st_mode)) {
    *why = std::string("is ") + FileKindName(seen.st_mode);
    return nullptr;
  }
  // O_NONBLOCK keeps the open from waiting if the path has become a FIFO since the stat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *why = std::strerror(errno);
    return nullptr;
  }
  // What was opened may not be what was looked at: the path may have changed.
  struct stat st {};
  const bool looked = ::fstat(fd, &st) == 0;
  if (!looked || !usable(st.st_mode)) {
    *why = looked ? std::string("is ") + FileKindName(st.st_mode) : std::string(std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  auto size = static_cast<uint64_t>(st.st_size);
  if (S_ISBLK(st.st_mode)) {
    // st_size does not give a block device's capacity, so its end is sought. Moving the file
    // offset is harmless, as pread ignores it.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    size = end < 0 ? 0 : static_cast<uint64_t>(end);
  }
  return std::unique_ptr<FileBlockReader>(new FileBlockReader(fd, size, S_ISBLK(st.st_mode)));
}

FileBlockReader::~FileBlockReader() { ::close(fd_); }

int FileBlockReader::Gone(int error) const {
  if (!device_ || MediumGone(error)) return error;
  uint64_t bytes = 0;
  // If the size query fails too, its errno replaces the read's only when it says the medium has
  // gone.
  if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return MediumGone(errno) ? errno : error;
  return bytes == 0 ? ENODEV : error;
}

int64_t FileBlockReader::ReadAt(uint64_t offset, void* buf, size_t n) {
  size_t done = 0;
  auto* out = static_cast<char*>(buf);
  while (done < n) {
    if (offset + done >= size_) break;
    const ssize_t got = pread_(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -Gone(errno);
    }
    // A file cut short after opening ends the read here; without this the loop would never finish.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

}  // namespace norvask

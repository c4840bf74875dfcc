// Random-access readers of the bytes of an image: an open file or block
// device, a span of memory (the fuzzer and the tests), or a slice of another
// reader (one partition of a disk).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace norvask {

// Reads bytes at absolute offsets; never writes.
class BlockReader {
 public:
  virtual ~BlockReader() = default;

  // Reads up to n bytes at offset into buf: the count read (short only at the
  // end of the medium, 0 past it), or minus the errno when the medium failed
  // (-EIO for a bad sector, -ENODEV when the medium has gone).
  virtual int64_t ReadAt(uint64_t offset, void* buf, size_t n) = 0;

  // The size of the medium in bytes.
  [[nodiscard]] virtual uint64_t Size() const = 0;

  // True when exactly n bytes at offset were read into buf.
  bool ReadExact(uint64_t offset, void* buf, size_t n) {
    return ReadAt(offset, buf, n) == static_cast<int64_t>(n);
  }
};

// True when a failed read (`error` an errno) says the medium itself has gone
// (a stick pulled, a disc taken out, a piece of the image changed) rather
// than that one place of it cannot be read: the drive is then not ready.
inline bool MediumGone(int error) {
  return error == ENODEV || error == ENXIO || error == ENOMEDIUM || error == ESTALE;
}

// A reader over memory that the caller keeps alive.
class MemoryBlockReader final : public BlockReader {
 public:
  explicit MemoryBlockReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override;
  [[nodiscard]] uint64_t Size() const override { return bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
};

// The bytes [start, start + length) of another reader, clipped to its size.
// Shares the base: the slices of one disk and the disk itself read through
// one opened image.
class SliceBlockReader final : public BlockReader {
 public:
  SliceBlockReader(std::shared_ptr<BlockReader> base, uint64_t start, uint64_t length);
  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override;
  [[nodiscard]] uint64_t Size() const override { return length_; }

 private:
  std::shared_ptr<BlockReader> base_;
  uint64_t start_;
  uint64_t length_ = 0;
};

// Another reader, watched for the medium going: once a read fails with an
// error that MediumGone says so of, Gone() is true for good. The volumes
// read through one, so that a drive whose medium has gone is not ready
// rather than listed as if its directories were short.
class WatchedBlockReader final : public BlockReader {
 public:
  explicit WatchedBlockReader(std::shared_ptr<BlockReader> base) : base_(std::move(base)) {}
  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override {
    const int64_t got = base_->ReadAt(offset, buf, n);
    if (got < 0 && MediumGone(static_cast<int>(-got))) gone_ = true;
    return got;
  }
  [[nodiscard]] uint64_t Size() const override { return base_->Size(); }
  [[nodiscard]] bool Gone() const { return gone_; }

 private:
  std::shared_ptr<BlockReader> base_;
  bool gone_ = false;
};

// A regular file or block device opened read-only. Owns the descriptor.
class FileBlockReader final : public BlockReader {
 public:
  // Opens path without blocking; refuses anything but a regular file or a
  // block device. nullptr with *why (one line, without the path) set when it
  // cannot be used.
  static std::unique_ptr<FileBlockReader> Open(const std::string& path, std::string* why);
  // The same for a path already looked at: `seen` is what stat found there,
  // and the path is not looked at again before it is opened.
  static std::unique_ptr<FileBlockReader> Open(const std::string& path, const struct stat& seen,
                                               std::string* why);
  ~FileBlockReader() override;
  FileBlockReader(const FileBlockReader&) = delete;
  FileBlockReader& operator=(const FileBlockReader&) = delete;

  // Reads with pread(2), looping on short reads and retrying EINTR. A block
  // device whose read fails is asked for its size: when it has none left
  // (a stick pulled), the read gives -ENODEV.
  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override;
  [[nodiscard]] uint64_t Size() const override { return size_; }
  // The descriptor, for a question to the device (an optical drive's tray).
  [[nodiscard]] int Descriptor() const { return fd_; }

  // ReadAt through `pread_call` in place of pread(2), for the tests of the
  // retries.
  using PreadCall = ssize_t (*)(int fd, void* buf, size_t n, off_t offset);
  void UsePread(PreadCall pread_call) { pread_ = pread_call; }

 private:
  // The errno a failed read gives: `error`, or ENODEV for a device gone.
  [[nodiscard]] int Gone(int error) const;
  FileBlockReader(int fd, uint64_t size, bool device) : fd_(fd), size_(size), device_(device) {}
  int fd_;
  uint64_t size_;
  bool device_;
  PreadCall pread_ = &::pread;
};

}  // namespace norvask

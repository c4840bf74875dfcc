// Random-access readers of the bytes that hold a FAT volume: an open file or
// block device, a span of memory (the fuzzer), or a slice of another reader
// (one partition of a disk).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace norvask {

// Reads bytes at absolute offsets; never writes.
class BlockReader {
 public:
  virtual ~BlockReader() = default;

  // Reads up to n bytes at offset into buf: the count read (short only at the
  // end of the medium, 0 past it), or -1 when the medium failed.
  virtual int64_t ReadAt(uint64_t offset, void* buf, size_t n) = 0;

  // The size of the medium in bytes.
  [[nodiscard]] virtual uint64_t Size() const = 0;

  // True when exactly n bytes at offset were read into buf.
  bool ReadExact(uint64_t offset, void* buf, size_t n) {
    return ReadAt(offset, buf, n) == static_cast<int64_t>(n);
  }
};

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
// Borrows the base, which must outlive the slice.
class SliceBlockReader final : public BlockReader {
 public:
  SliceBlockReader(BlockReader& base, uint64_t start, uint64_t length);
  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override;
  [[nodiscard]] uint64_t Size() const override { return length_; }

 private:
  BlockReader& base_;
  uint64_t start_;
  uint64_t length_ = 0;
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

  // Reads with pread(2), looping on short reads and retrying EINTR.
  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override;
  [[nodiscard]] uint64_t Size() const override { return size_; }

  // ReadAt through `pread_call` in place of pread(2), for the tests of the
  // retries.
  using PreadCall = ssize_t (*)(int fd, void* buf, size_t n, off_t offset);
  void UsePread(PreadCall pread_call) { pread_ = pread_call; }

 private:
  FileBlockReader(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
  PreadCall pread_ = &::pread;
};

}  // namespace norvask

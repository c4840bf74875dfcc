// Links norvask_media. libFuzzer target: any bytes as a VDI image (header,
// block map, blocks) in a memory file, read through the VDI reader from end
// to end in chunks: it must open or say why, and never crash, read outside
// the file, or give more than it was asked.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/block_reader.h"
#include "platform/media/vdi_reader.h"

namespace {

// The file, each read held to lie within it.
class Within final : public norvask::BlockReader {
 public:
  explicit Within(std::unique_ptr<norvask::BlockReader> file) : file_(std::move(file)) {}
  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override {
    if (offset > file_->Size() || n > file_->Size() - offset) std::abort();
    return file_->ReadAt(offset, buf, n);
  }
  [[nodiscard]] uint64_t Size() const override { return file_->Size(); }

 private:
  std::unique_ptr<norvask::BlockReader> file_;
};

// A parent disk of any size, of bytes that tell it from zeros.
class Parent final : public norvask::BlockReader {
 public:
  explicit Parent(uint64_t size) : size_(size) {}
  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override {
    if (offset >= size_) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    std::fill_n(static_cast<uint8_t*>(buf), n, 0xA5);
    return static_cast<int64_t>(n);
  }
  [[nodiscard]] uint64_t Size() const override { return size_; }

 private:
  uint64_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("image", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (size != 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  std::string why;
  std::unique_ptr<norvask::FileBlockReader> opened =
      norvask::FileBlockReader::Open("/proc/self/fd/" + std::to_string(fd), &why);
  if (opened == nullptr) std::abort();
  auto file = std::make_shared<Within>(std::move(opened));
  norvask::images::VdiHeader header;
  std::shared_ptr<norvask::BlockReader> parent;
  if (norvask::images::ReadVdiHeader(*file, &header, &why) &&
      header.type == norvask::images::VdiType::kDifferencing)
    parent = std::make_shared<Parent>(header.disk_size);
  const std::unique_ptr<norvask::images::VdiReader> disk =
      norvask::images::VdiReader::Open(file, parent, &why);
  if (disk == nullptr) {
    if (why.empty()) std::abort();  // a refused image always says why
  } else {
    // The whole disk in chunks of an odd size, up to 16 MiB of it, and its
    // last bytes.
    const uint64_t end = disk->Size();
    std::vector<uint8_t> buf(65536 + 7);
    const auto read = [&](uint64_t at) {
      const int64_t got = disk->ReadAt(at, buf.data(), buf.size());
      const uint64_t want = at >= end ? 0 : std::min<uint64_t>(buf.size(), end - at);
      if (got != static_cast<int64_t>(want)) std::abort();  // the file stays whole
    };
    for (uint64_t at = 0; at < std::min<uint64_t>(end, uint64_t{16} << 20); at += buf.size()) read(at);
    read(end > buf.size() ? end - buf.size() / 2 : 0);
    read(end);
  }
  ::close(fd);
  return 0;
}

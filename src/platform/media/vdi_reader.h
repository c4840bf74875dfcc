// VirtualBox disk images (VDI): fixed, dynamic and differencing, read by a
// reader of this program's own, since no maintained library for them is
// packaged in Debian. The layout is drawn at the top of vdi_reader.cc.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/block_reader.h"
#include "platform/media/file_ids.h"

namespace norvask::images {

// True when `file` begins as a VDI image does: the "<<< ... >>>" line and
// the magic number at 0x40.
bool IsVdi(BlockReader& file);

enum class VdiType : uint8_t { kDynamic = 1, kFixed = 2, kDifferencing = 4 };

// The fields of a VDI header the reader uses, each checked against the size
// of the file.
struct VdiHeader {
  VdiType type = VdiType::kDynamic;
  uint32_t map_offset = 0;   // the block map: `blocks` entries of 4 bytes
  uint32_t data_offset = 0;  // the first allocated block
  uint32_t block_size = 0;   // a power of two
  uint32_t block_extra = 0;  // bytes before each block's data
  uint32_t blocks = 0;
  uint32_t allocated = 0;  // blocks stored in the file
  uint64_t disk_size = 0;
  std::array<uint8_t, 16> id{};         // this image's, set when it was made
  std::array<uint8_t, 16> parent_id{};  // a differencing image's parent's id
};

// Reads and checks the header of the VDI image in `file`: false with *why
// (one line) naming the first field that is wrong.
bool ReadVdiHeader(BlockReader& file, VdiHeader* header, std::string* why);

// The virtual disk of a VDI image. Read-only: each read goes to the file
// (or to the parent, for a block a differencing image does not hold);
// a block never written reads as zeros.
class VdiReader final : public BlockReader {
 public:
  // The image in `file`, with its block map read and checked; `parent` is
  // the disk under a differencing image (of its size) and nullptr for any
  // other. nullptr with *why (one line) when the header or the map is wrong.
  static std::unique_ptr<VdiReader> Open(std::shared_ptr<BlockReader> file,
                                         std::shared_ptr<BlockReader> parent, std::string* why);

  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override;
  [[nodiscard]] uint64_t Size() const override { return header_.disk_size; }
  [[nodiscard]] const VdiHeader& Header() const { return header_; }

 private:
  VdiReader(std::shared_ptr<BlockReader> file, std::shared_ptr<BlockReader> parent, const VdiHeader& header)
      : file_(std::move(file)), parent_(std::move(parent)), header_(header) {}

  std::shared_ptr<BlockReader> file_;
  std::shared_ptr<BlockReader> parent_;
  VdiHeader header_;
  std::vector<uint32_t> map_;  // the block map, host order
};

// The VDI image open in `file` (at `path`); a differencing image's parent is
// the VDI beside it whose id is the parent id it names (its own parents
// likewise, eight deep at most), taken only from the image's own directory
// and added to *files, also when opening it fails. nullptr with *why (one
// line, without the path) when the image cannot be read.
std::unique_ptr<BlockReader> OpenVdiImage(std::unique_ptr<BlockReader> file, const std::string& path,
                                          std::string* why, FileIds* files);

}  // namespace norvask::images

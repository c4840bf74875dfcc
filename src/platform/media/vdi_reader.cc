// A VDI image (version 1.x; numbers little-endian):
//
//   0x000  text[64]          "<<< Oracle VM VirtualBox Disk Image >>>\n" or
//                            another maker's "<<< ... >>>" line, NUL-padded
//   0x040  u32 magic         0xBEDA107F
//   0x044  u32 version       major << 16 | minor: 0x00010001 for 1.1
//   0x048  u32 header size   from 0x048 on: 0x180 (1.0), 0x190 (1.1)
//   0x04C  u32 type          1 dynamic, 2 fixed, 3 undo, 4 differencing
//   0x050  u32 flags
//   0x054  text[256]         comment
//   0x154  u32 map offset    where the block map starts
//   0x158  u32 data offset   where the first allocated block starts
//   0x15C  u32[4]            legacy geometry (cylinders, heads, sectors,
//                            sector size), then one u32 unused
//   0x170  u64 disk size     bytes of the virtual disk
//   0x178  u32 block size    a power of two (1 MiB as VirtualBox makes them)
//   0x17C  u32 block extra   bytes before each block's data (0 in practice)
//   0x180  u32 blocks        the disk size in blocks, rounded up
//   0x184  u32 allocated     blocks stored in the file
//   0x188  uuid id           this image's, set when it was made
//   0x198  uuid modified     changed on every write
//   0x1A8  uuid parent       a differencing image's parent's id
//   0x1B8  uuid parent mod   the parent's modified uuid when this was made
//   0x1C8  u32[4]            the geometry DOS saw (header 1.1 only)
//
//   map offset:   u32 entry[blocks]    for each block of the disk, its index
//                                      among the blocks stored in the file,
//                                      or 0xFFFFFFFF: never written (the
//                                      parent's, or zeros), 0xFFFFFFFE: zeros
//   data offset:  block 0, 1, ...      block k at data offset
//                                      + k * (block extra + block size)
//                                      + block extra
//
// Every offset and count is checked against the size of the file before
// anything is read through it: the map lies between the header and the
// data, the allocated blocks within the file, each map entry among them.
#include "platform/media/vdi_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/media/image_files.h"

namespace norvask::images {
namespace {

constexpr uint32_t kMagic = 0xBEDA107F;
constexpr uint64_t kFieldsOffset = 0x48;    // where the header's fields begin
constexpr uint32_t kMinHeaderSize = 0x180;  // the fields of version 1.0
constexpr uint64_t kIdOffset = 0x188;
constexpr uint32_t kMinBlockSize = 512;        // one sector
constexpr uint32_t kMaxBlockSize = 256 << 20;  // larger than any maker writes
constexpr uint32_t kMaxBlockExtra = 256 << 20;
// A larger map is refused rather than held in memory: 16 Mi blocks, 16 TiB
// of disk in blocks of 1 MiB.
constexpr uint64_t kMaxMapBytes = uint64_t{64} << 20;
constexpr uint32_t kNeverWritten = 0xFFFFFFFF;
constexpr uint32_t kZeros = 0xFFFFFFFE;
// How many parents deep a differencing chain may go (a loop ends here).
constexpr int kMaxParents = 8;

uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint64_t U64(const uint8_t* p) { return U32(p) | static_cast<uint64_t>(U32(p + 4)) << 32; }

std::string Num(uint64_t n) { return std::to_string(n); }

}  // namespace

bool IsVdi(BlockReader& file) {
  uint8_t head[0x44] = {};
  if (file.Size() < sizeof head || !file.ReadExact(0, head, sizeof head) || U32(head + 0x40) != kMagic)
    return false;
  const std::string_view text(reinterpret_cast<const char*>(head), 0x40);
  return text.starts_with("<<< ") && text.find(" >>>") != std::string_view::npos;
}

bool ReadVdiHeader(BlockReader& file, VdiHeader* header, std::string* why) {
  uint8_t h[kFieldsOffset + kMinHeaderSize] = {};
  if (file.Size() < sizeof h || !file.ReadExact(0, h, sizeof h)) {
    *why = "the file is shorter than a VDI header";
    return false;
  }
  if (!IsVdi(file)) {
    *why = "no VDI signature";
    return false;
  }
  const uint32_t version = U32(h + 0x44);
  if (version >> 16 != 1) {
    *why = "version " + Num(version >> 16) + "." + Num(version & 0xFFFF) + " (only 1.x is read)";
    return false;
  }
  const uint64_t file_size = file.Size();
  const uint32_t header_size = U32(h + 0x48);
  const uint32_t type = U32(h + 0x4C);
  VdiHeader v;
  v.map_offset = U32(h + 0x154);
  v.data_offset = U32(h + 0x158);
  v.disk_size = U64(h + 0x170);
  v.block_size = U32(h + 0x178);
  v.block_extra = U32(h + 0x17C);
  v.blocks = U32(h + 0x180);
  v.allocated = U32(h + 0x184);
  std::memcpy(v.id.data(), h + kIdOffset, v.id.size());
  std::memcpy(v.parent_id.data(), h + 0x1A8, v.parent_id.size());
  const uint64_t map_end = uint64_t{v.map_offset} + uint64_t{4} * v.blocks;
  const uint64_t stride = uint64_t{v.block_size} + v.block_extra;
  if (header_size < kMinHeaderSize) {
    *why = "header size " + Num(header_size) + " is less than the " + Num(kMinHeaderSize) + " of version 1";
  } else if (kFieldsOffset + header_size > v.map_offset) {
    *why = "header size " + Num(header_size) + " runs past the block map at " + Num(v.map_offset);
  } else if (type != 1 && type != 2 && type != 4) {
    *why = "image type " + Num(type) + " is not dynamic (1), fixed (2) or differencing (4)";
  } else if (!std::has_single_bit(v.block_size) || v.block_size < kMinBlockSize ||
             v.block_size > kMaxBlockSize) {
    *why = "block size " + Num(v.block_size) + " is not a power of two from 512 bytes to 256 MiB";
  } else if (v.block_extra > kMaxBlockExtra) {
    *why = "extra bytes per block " + Num(v.block_extra) + " are more than 256 MiB";
  } else if (v.disk_size > UINT64_MAX / 2 || v.blocks != (v.disk_size + v.block_size - 1) / v.block_size) {
    *why = Num(v.blocks) + " blocks of " + Num(v.block_size) + " bytes do not make a disk of " +
           Num(v.disk_size) + " bytes";
  } else if (uint64_t{4} * v.blocks > kMaxMapBytes) {
    *why = "a block map of " + Num(v.blocks) + " entries is larger than 64 MiB";
  } else if (map_end > v.data_offset) {
    *why = "the block map (" + Num(v.blocks) + " entries at " + Num(v.map_offset) +
           ") runs past the data at " + Num(v.data_offset);
  } else if (v.data_offset > file_size) {
    *why =
        "data offset " + Num(v.data_offset) + " is past the end of the file (" + Num(file_size) + " bytes)";
  } else if (v.allocated > v.blocks) {
    *why = Num(v.allocated) + " blocks allocated of a disk of " + Num(v.blocks);
  } else if (v.allocated * stride > file_size - v.data_offset) {
    *why = Num(v.allocated) + " blocks allocated, but the file holds " +
           Num((file_size - v.data_offset) / stride) + " after its data offset";
  } else if (type == 2 && v.allocated != v.blocks) {
    *why = "a fixed image with " + Num(v.allocated) + " of its " + Num(v.blocks) + " blocks allocated";
  } else {
    v.type = static_cast<VdiType>(type);
    *header = v;
    return true;
  }
  return false;
}

std::unique_ptr<VdiReader> VdiReader::Open(std::shared_ptr<BlockReader> file,
                                           std::shared_ptr<BlockReader> parent, std::string* why) {
  VdiHeader header;
  if (!ReadVdiHeader(*file, &header, why)) {
    *why = "damaged VDI image: " + *why;
    return nullptr;
  }
  if (header.type != VdiType::kDifferencing) {
    parent = nullptr;
  } else if (parent == nullptr || parent->Size() != header.disk_size) {
    *why = parent == nullptr ? "a differencing VDI image opened without its parent"
                             : "its parent image holds " + Num(parent->Size()) + " bytes, not the " +
                                   Num(header.disk_size) + " of this disk";
    return nullptr;
  }
  auto r = std::unique_ptr<VdiReader>(new VdiReader(std::move(file), std::move(parent), header));
  // The map was checked to lie within the file and to be at most
  // kMaxMapBytes long.
  std::vector<uint8_t> raw(size_t{4} * header.blocks);
  if (!r->file_->ReadExact(header.map_offset, raw.data(), raw.size())) {
    *why = "damaged VDI image: its block map cannot be read";
    return nullptr;
  }
  r->map_.resize(header.blocks);
  for (uint32_t k = 0; k < header.blocks; ++k) {
    const uint32_t entry = U32(raw.data() + size_t{4} * k);
    if (entry >= header.allocated && entry != kNeverWritten && entry != kZeros) {
      *why = "damaged VDI image: block map entry " + Num(k) + " is " + Num(entry) + ", not below the " +
             Num(header.allocated) + " blocks allocated";
      return nullptr;
    }
    r->map_[k] = entry;
  }
  return r;
}

int64_t VdiReader::ReadAt(uint64_t offset, void* buf, size_t n) {
  const uint64_t size = header_.disk_size;
  if (offset >= size) return 0;
  n = static_cast<size_t>(std::min<uint64_t>(n, size - offset));
  auto* out = static_cast<uint8_t*>(buf);
  const uint64_t stride = uint64_t{header_.block_size} + header_.block_extra;
  size_t done = 0;
  while (done < n) {
    const uint64_t at = offset + done;
    const uint64_t block = at / header_.block_size;
    const uint64_t within = at % header_.block_size;
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(n - done, header_.block_size - within));
    const uint32_t entry = map_[block];
    int64_t got = 0;
    if (entry == kZeros || (entry == kNeverWritten && parent_ == nullptr)) {
      std::memset(out + done, 0, chunk);
      got = static_cast<int64_t>(chunk);
    } else if (entry == kNeverWritten) {
      got = parent_->ReadAt(at, out + done, chunk);
    } else {
      got = file_->ReadAt(header_.data_offset + entry * stride + header_.block_extra + within, out + done,
                          chunk);
    }
    if (got < 0) return got;
    // Short only when a file shrank after it was checked.
    if (static_cast<size_t>(got) != chunk) return -EIO;
    done += chunk;
  }
  return static_cast<int64_t>(n);
}

namespace {

std::unique_ptr<BlockReader> OpenVdi(std::shared_ptr<BlockReader> file, const std::string& path, int depth,
                                     std::string* why, FileIds* files) {
  VdiHeader header;
  if (!ReadVdiHeader(*file, &header, why)) {
    *why = "damaged VDI image: " + *why;
    return nullptr;
  }
  if (header.type != VdiType::kDifferencing) return VdiReader::Open(std::move(file), nullptr, why);
  // A differencing image's parent: the VDI beside it whose id is the one
  // this image names.
  if (depth < kMaxParents) {
    for (const std::string& candidate : FilesBeside(DirectoryOf(path), path)) {
      std::string ignored;
      std::unique_ptr<FileBlockReader> look = FileBlockReader::Open(candidate, &ignored);
      std::array<uint8_t, 16> id{};
      if (look == nullptr || !IsVdi(*look) || !look->ReadExact(kIdOffset, id.data(), id.size()) ||
          id != header.parent_id)
        continue;
      AddPath(files, candidate);
      std::unique_ptr<BlockReader> parent = OpenVdi(std::move(look), candidate, depth + 1, why, files);
      if (parent == nullptr) {
        *why = "parent image '" + BaseName(candidate) + "': " + *why;
        return nullptr;
      }
      return VdiReader::Open(std::move(file), std::move(parent), why);
    }
  }
  *why = "its parent image (a VDI with the id it names) is not beside it";
  return nullptr;
}

}  // namespace

std::unique_ptr<BlockReader> OpenVdiImage(std::unique_ptr<BlockReader> file, const std::string& path,
                                          std::string* why, FileIds* files) {
  return OpenVdi(std::move(file), path, 0, why, files);
}

}  // namespace norvask::images

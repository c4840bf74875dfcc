// An ISO 9660 volume: the volume descriptors, path resolution, listings and
// space. Directory records are read in iso_directory.cc.
//
// The descriptors stand in logical sectors of 2048 bytes from sector 16 on,
// one a sector, up to a terminator (type 255):
//
//   offset size  field
//   ------ ----  -----------------------------------------------------------
//      0     1   type: 1 primary, 2 supplementary (Joliet, ignored), 255 end
//      1     5   "CD001"
//      6     1   version: 1
//   Primary volume descriptor only (numbers stored little-endian, then
//   big-endian):
//     40    32   volume identifier, space-padded
//     80     8   volume space size, in logical blocks (32-bit, both orders)
//    128     4   logical block size: 512, 1024 or 2048 (16-bit, both orders)
//    156    34   the root directory's record
//
// The medium, in logical sectors:
//
//   +------------------+-------------+-------------+-----+--------------------+
//   | 0-15: system area | 16: primary | 17...: more | end | path tables, dirs, |
//   | (unused)          | descriptor  | descriptors |     | file data          |
//   +------------------+-------------+-------------+-----+--------------------+
#include "platform/iso/iso_volume.h"

#include <array>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/iso/iso_directory.h"
#include "platform/names/cluster_set.h"
#include "platform/short_string.h"

namespace norvask {
namespace {

constexpr uint64_t kSector = 2048;
constexpr uint64_t kFirstDescriptor = 16;
constexpr int kMaxDescriptors = 64;
constexpr size_t kLabelChars = 11;

// The label as a FAT label shows: the volume identifier without its trailing
// spaces, cut to 11 characters, as stored; a byte DOS never allows in a name
// (a space aside) is "_".
uint8_t MakeLabel(const uint8_t* id, char out[12]) {
  size_t n = 32;
  while (n > 0 && (id[n - 1] == ' ' || id[n - 1] == '\0')) --n;
  n = std::min(n, kLabelChars);
  while (n > 0 && id[n - 1] == ' ') --n;
  for (size_t k = 0; k < n; ++k) {
    const uint8_t c = id[k];
    const bool bad = c < 0x20 || c == 0x7F || (c != ' ' && std::strchr("\"*+,./:;<=>?[\\]|", c) != nullptr);
    out[k] = bad ? '_' : static_cast<char>(c);
  }
  return static_cast<uint8_t>(n);
}

// A fixed-size memory of subdirectories met in listings: (parent block,
// alias) to the subdirectory's extent, so that resolving a path rarely reads
// the directories above it again. Memory is fixed whatever the tree.
class SubdirCache {
 public:
  bool Find(uint32_t parent, std::string_view name, IsoExtent* out) const {
    const Slot& s = slots_[SlotOf(parent, name)];
    if (!s.used || s.parent != parent || std::string_view(s.name, s.len) != name) return false;
    *out = s.child;
    return true;
  }
  void Insert(uint32_t parent, std::string_view name, IsoExtent child) {
    if (name.size() > sizeof(Slot::name)) return;
    Slot& s = slots_[SlotOf(parent, name)];
    s = {parent, child, static_cast<uint8_t>(name.size()), true, {}};
    std::memcpy(s.name, name.data(), name.size());
  }

 private:
  static constexpr size_t kSlots = 4096;
  struct Slot {
    uint32_t parent = 0;
    IsoExtent child;
    uint8_t len = 0;
    bool used = false;
    char name[12] = {};
  };
  static size_t SlotOf(uint32_t parent, std::string_view name) {
    uint32_t h = 2166136261u ^ parent;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(UpCase(c))) * 16777619u;
    return h & (kSlots - 1);
  }
  std::array<Slot, kSlots> slots_{};
};

// What the descriptors say: the root, the size, the label.
struct IsoGeometry {
  uint32_t block_size = 0;
  uint32_t space_blocks = 0;
  IsoExtent root;
  uint32_t root_stamp = 0;
  char label[12] = {};
  uint8_t label_len = 0;
};

// Reads the primary volume descriptor: nullptr, or why it cannot be used.
const char* ReadGeometry(BlockReader& reader, IsoGeometry* g) {
  std::array<uint8_t, kSector> d{};
  for (int k = 0; k < kMaxDescriptors; ++k) {
    const uint64_t at = (kFirstDescriptor + static_cast<uint64_t>(k)) * kSector;
    if (!reader.ReadExact(at, d.data(), d.size())) return "the volume descriptors cannot be read";
    if (std::memcmp(d.data() + 1, "CD001", 5) != 0) return "a volume descriptor is damaged";
    if (d[0] == 255) break;
    if (d[0] != 1) continue;
    if (d[6] != 1) return "unknown primary volume descriptor version";
    g->block_size = Le16(d.data() + 128);
    if (g->block_size != Be16(d.data() + 130) ||
        (g->block_size != 512 && g->block_size != 1024 && g->block_size != 2048))
      return "the logical block size is not 512, 1024 or 2048";
    g->space_blocks = Le32(d.data() + 80);
    if (g->space_blocks != Be32(d.data() + 84)) return "the volume space size is damaged";
    const uint8_t* root = d.data() + 156;
    if (root[0] < 34 || (root[25] & 0x02) == 0 || root[32] != 1 || root[33] != 0)
      return "the root directory record is damaged";
    g->root = {Le32(root + 2), Le32(root + 10)};
    if (g->root.length == 0 ||
        static_cast<uint64_t>(g->root.block) * g->block_size + g->root.length > reader.Size())
      return "the root directory lies outside the image";
    g->root_stamp = IsoStamp(root + 18);
    g->label_len = MakeLabel(d.data() + 40, g->label);
    return nullptr;
  }
  return "no primary volume descriptor";
}

// A directory's identity: its extent.
DirId IdOf(const IsoExtent& extent) { return {extent.block, extent.length}; }

class IsoVolume final : public Volume {
 public:
  IsoVolume(std::shared_ptr<BlockReader> reader, const IsoGeometry& g)
      : reader_(std::move(reader)),
        g_(g),
        listing_(std::make_unique<IsoDirectory>(reader_, g.block_size)),
        scan_(std::make_unique<IsoDirectory>(reader_, g.block_size)),
        cache_(std::make_unique<SubdirCache>()) {}

  DosStatus Ready() override { return Checked(kOk); }
  DosStatus CheckDir(std::string_view dir, const DirId* id = nullptr) override;
  DosStatus OpenDir(std::string_view dir, const DirId* id = nullptr) override;
  DosStatus NextEntry(VolumeEntry* entry) override;
  VolumeSpace Space() override;

 private:
  // Fills chain[0..*depth] with the extents from the root to dir; given `id`,
  // kPathNotFound unless dir leads to that very directory.
  DosStatus Resolve(std::string_view dir, const DirId* id, IsoExtent* chain, int* depth);
  // True when the listed subdirectory at `block` must not be entered.
  bool LeadsBack(uint32_t block);

  // kNotReady once a read has found the medium gone, else `status`.
  [[nodiscard]] DosStatus Checked(DosStatus status) const { return reader_.Gone() ? kNotReady : status; }

  WatchedBlockReader reader_;  // every read of the volume, watched for the medium going
  IsoGeometry g_;
  std::unique_ptr<IsoDirectory> listing_;
  std::unique_ptr<IsoDirectory> scan_;  // lookups never disturb the open listing
  std::unique_ptr<SubdirCache> cache_;
  bool open_ = false;
  bool label_due_ = false;
  size_t next_ = 0;
  IsoExtent chain_[kMaxPathDepth + 1] = {};  // from the root to the listed directory
  int depth_ = 0;
  ClusterSet met_;             // blocks of the subdirectories met in the open listing
  bool parent_named_ = false;  // the root, or its ".." names the parent it was reached from
};

// A directory is named by its path of aliases; each step goes from the
// parent's first block and the alias to the subdirectory's extent.
DosStatus IsoVolume::Resolve(std::string_view dir, const DirId* id, IsoExtent* chain, int* depth) {
  int d = 0;
  chain[0] = g_.root;
  size_t i = 0;
  std::string_view name;
  while (NextPathName(dir, &i, &name)) {
    if (d == kMaxPathDepth) return kPathNotFound;
    IsoExtent next;
    if (!cache_->Find(chain[d].block, name, &next)) {
      if (scan_->Where().block != chain[d].block || scan_->Where().length != chain[d].length)
        scan_->Load(chain[d]);
      const size_t found = scan_->FindDirectory(name);
      if (found == scan_->Count()) return kPathNotFound;
      next = scan_->Entry(found).extent;
    }
    chain[++d] = next;
  }
  if (id != nullptr && !(IdOf(chain[d]) == *id)) return kPathNotFound;
  *depth = d;
  return kOk;
}

DosStatus IsoVolume::CheckDir(std::string_view dir, const DirId* id) {
  if (reader_.Gone()) return kNotReady;
  IsoExtent chain[kMaxPathDepth + 1];
  int depth = 0;
  return Checked(Resolve(dir, id, chain, &depth));
}

DosStatus IsoVolume::OpenDir(std::string_view dir, const DirId* id) {
  open_ = false;
  if (reader_.Gone()) return kNotReady;
  const DosStatus status = Checked(Resolve(dir, id, chain_, &depth_));
  if (status != kOk) return status;
  listing_->Load(chain_[depth_]);
  if (reader_.Gone()) return kNotReady;
  met_.Clear();
  parent_named_ = depth_ == 0;
  for (size_t i = 0; depth_ > 0 && i < listing_->Count(); ++i) {
    if (listing_->Entry(i).kind == IsoEntry::kParent) {
      parent_named_ = listing_->Entry(i).extent.block == chain_[depth_ - 1].block;
      break;
    }
  }
  label_due_ = depth_ == 0 && g_.label_len != 0;
  next_ = 0;
  open_ = true;
  return kOk;
}

DosStatus IsoVolume::NextEntry(VolumeEntry* entry) {
  if (open_ && label_due_) {
    label_due_ = false;
    entry->attr = kAttrVolume;
    entry->stamp = g_.root_stamp;
    entry->size = 0;
    std::memcpy(entry->name, g_.label, g_.label_len);
    entry->name_len = g_.label_len;
    return kOk;
  }
  while (open_ && next_ < listing_->Count()) {
    const size_t i = next_++;
    const IsoEntry& e = listing_->Entry(i);
    const bool dot = e.kind == IsoEntry::kSelf || e.kind == IsoEntry::kParent;
    if (dot && depth_ == 0) continue;  // the root has no "." or ".."
    const DosName& alias = listing_->Alias(i);
    std::memcpy(entry->name, alias.text, alias.len);
    entry->name_len = alias.len;
    entry->stamp = e.stamp;
    entry->size = e.size;
    if (e.kind == IsoEntry::kFile) {
      entry->attr = static_cast<uint8_t>(kAttrReadOnly | kAttrArchive | (e.hidden ? kAttrHidden : 0));
    } else {
      entry->attr = static_cast<uint8_t>(kAttrDirectory | (e.hidden && !dot ? kAttrHidden : 0));
      if (e.kind == IsoEntry::kDirectory) {
        if (LeadsBack(e.extent.block)) {
          entry->attr |= kAttrSystem;  // listed, never entered
        } else {
          cache_->Insert(chain_[depth_].block, alias.View(), e.extent);
          entry->dir = IdOf(e.extent);
        }
      }
    }
    return kOk;
  }
  open_ = false;
  return kNoMoreFiles;
}

// As on FAT: never the listed directory or an ancestor; never below a
// directory whose ".." does not name the parent it was reached from; never
// through a second entry of the same listing. The directories entered thus
// form a tree.
bool IsoVolume::LeadsBack(uint32_t block) {
  for (int k = 0; k <= depth_; ++k) {
    if (chain_[k].block == block) return true;
  }
  return !parent_named_ || !met_.Insert(block);
}

VolumeSpace IsoVolume::Space() {
  if (reader_.Gone()) return {};
  VolumeSpace space;
  space.total = static_cast<int64_t>(g_.space_blocks) * g_.block_size;
  space.free = 0;
  return space;
}

}  // namespace

bool HasIsoDescriptor(BlockReader& reader) {
  uint8_t id[6];
  return reader.ReadExact(kFirstDescriptor * kSector, id, sizeof id) && std::memcmp(id + 1, "CD001", 5) == 0;
}

VolumeProbe ProbeIso(std::shared_ptr<BlockReader> reader) {
  if (!HasIsoDescriptor(*reader)) return VolumeProbe::NotMine("no ISO 9660 volume descriptor at sector 16");
  IsoGeometry g;
  if (const char* bad = ReadGeometry(*reader, &g))
    return VolumeProbe::Damaged(std::string("bad ISO 9660 volume: ") + bad);
  return VolumeProbe::Mine(std::make_unique<IsoVolume>(std::move(reader), g));
}

}  // namespace norvask

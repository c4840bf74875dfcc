// A FAT volume: directory listings, path resolution and space.
//
// Directory entry (32 bytes, little-endian; boot sector and FAT layout in
// fat_geometry.cc):
//
//   offset size  field
//   ------ ----  -----------------------------------------------------------
//      0     8   base name, space-padded; byte 0: 0x00 ends the directory,
//                0xE5 a deleted entry, 0x05 stands for a name that begins 0xE5
//      8     3   extension, space-padded
//     11     1   attributes: 0x01 read-only 0x02 hidden 0x04 system 0x08 label
//                0x10 directory 0x20 archive; low six bits 0x0F: long-name part
//     12     8   case flags, creation stamp, access date (unused)
//     20     2   first cluster, high word (FAT32 only)
//     22     2   time: bits 15-11 hour, 10-5 minute, 4-0 second / 2
//     24     2   date: bits 15-9 year - 1980, 8-5 month, 4-0 day
//     26     2   first cluster, low word (0 for an empty file; 0 in ".." = root)
//     28     4   size in bytes
//
// FAT entries: FAT12 12 bits (cluster n at byte n * 3 / 2, the low 12 bits of
// the 16-bit word for even n, the high 12 for odd n), FAT16 16 bits, FAT32 the
// low 28 of 32 bits. 0 free, 2 to the highest cluster the next cluster, the
// top values bad (..F7) or end of chain (..F8 to ..FF).
#include "platform/fat/fat_volume.h"

#include <cstdlib>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/fat/dir_cache.h"
#include "platform/fat/dir_cursor.h"
#include "platform/fat/fat_geometry.h"
#include "platform/fat/fat_table.h"
#include "platform/fat/name_set.h"
#include "platform/names/cluster_set.h"
#include "platform/names/fat_names.h"

namespace norvask {
namespace {

bool IsDotEntry(const uint8_t* raw) {
  return std::memcmp(raw, ".          ", 11) == 0 || std::memcmp(raw, "..         ", 11) == 0;
}

// A directory's path and the chain of its clusters from the root, kept to
// spare placing it again.
struct KnownChain {
  char path[256] = {};
  size_t length = 0;
  uint32_t chain[kMaxPathDepth + 1] = {};
  int depth = 0;

  // Keeps dir as the path of the chain held; false when dir is too long.
  bool KeepPath(std::string_view dir) {
    if (dir.size() >= sizeof path) return false;
    std::memcpy(path, dir.data(), dir.size());
    length = dir.size();
    return true;
  }
  // Keeps dir and its chain of d + 1 clusters; false when dir is too long.
  bool Keep(std::string_view dir, const uint32_t* from, int d) {
    if (!KeepPath(dir)) return false;
    std::memcpy(chain, from, sizeof(uint32_t) * static_cast<size_t>(d + 1));
    depth = d;
    return true;
  }
  [[nodiscard]] bool Is(std::string_view dir) const {
    return dir.size() == length && std::memcmp(dir.data(), path, length) == 0;
  }
  // Copies the chain to `to`; gives its depth.
  int CopyTo(uint32_t* to) const {
    std::memcpy(to, chain, sizeof(uint32_t) * static_cast<size_t>(depth + 1));
    return depth;
  }
};

class FatVolume final : public Volume {
 public:
  // A volume over reader with a checked geometry.
  FatVolume(std::shared_ptr<BlockReader> reader, const FatGeometry& g);

  DosStatus Ready() override { return Checked(kOk); }
  DosStatus CheckDir(std::string_view dir, const DirId* id = nullptr) override;
  DosStatus OpenDir(std::string_view dir, const DirId* id = nullptr) override;
  DosStatus NextEntry(VolumeEntry* entry) override;
  DosStatus NextEntries(VolumeEntry* entries, size_t room, size_t* count) override;
  VolumeSpace Space() override;
  bool Claim(const DirId& id) override;

 private:
  struct Free {
    void operator()(uint64_t* p) const { std::free(p); }
  };

  // Fills chain[0..*depth] for the directory `id` found at path `dir`: its
  // ancestors from the listing it was found in when that one lies on the
  // way, else from the path when it leads to the same parent.
  DosStatus Place(std::string_view dir, const DirId& id, uint32_t* chain, int* depth);
  // Fills chain[0..*depth] with the directory ids from the root (0) to dir.
  DosStatus Resolve(std::string_view dir, uint32_t* chain, int* depth);
  // The id of subdirectory `name` of directory `parent`, or DirCache::kMissing.
  uint32_t Lookup(uint32_t parent, std::string_view name);
  // The id of the directory an entry leads to: its first cluster, 0 for the
  // root, 1 (an empty directory) for a cluster outside the volume.
  [[nodiscard]] uint32_t TargetOf(const uint8_t* raw) const;
  // True when the listed subdirectory entry must not be entered.
  bool LeadsBack(uint32_t target);
  // What a subdirectory's entry `raw` leads to, and whether it may be entered.
  [[gnu::noinline]] void NoteSubdirectory(const uint8_t* raw, VolumeEntry* entry);

  // kNotReady once a read has found the medium gone, else `status`.
  [[nodiscard]] DosStatus Checked(DosStatus status) const { return reader_.Gone() ? kNotReady : status; }

  WatchedBlockReader reader_;  // every read of the volume, watched for the medium going
  FatGeometry geometry_;
  std::unique_ptr<FatTable> table_;
  std::unique_ptr<DirCursor> listing_;
  std::unique_ptr<DirCursor> scan_;  // lookups never disturb the open listing
  std::unique_ptr<DirCache> cache_;
  bool open_ = false;
  uint32_t chain_[kMaxPathDepth + 1] = {};  // ids from the root to the listed directory
  int depth_ = 0;
  ClusterSet met_;  // subdirectories met in the open listing
  NameSet names_;   // their names
  // The directories taken to be entered, one bit a cluster (0 the root,
  // 1 an empty directory outside the volume); pages untouched cost nothing.
  std::unique_ptr<uint64_t, Free> claimed_;
  bool parent_named_ = false;  // the root, or its first ".." names the parent it was reached from
  bool dotdot_met_ = false;
  // The path resolved last and its ids: the walk resolves each directory
  // three times over (entering it, listing it, its subdirectories below it).
  KnownChain last_;
  // The directory the last CheckDir placed by its id, until the next
  // OpenDir: the walk changes to a directory, then opens its search, and
  // nothing Place reads changes in between.
  bool checked_ = false;
  DirId checked_id_;
  KnownChain checked_chain_;
};

FatVolume::FatVolume(std::shared_ptr<BlockReader> reader, const FatGeometry& g)
    : reader_(std::move(reader)), geometry_(g) {
  table_ = std::make_unique<FatTable>(reader_, geometry_);
  listing_ = std::make_unique<DirCursor>(reader_, geometry_, *table_);
  scan_ = std::make_unique<DirCursor>(reader_, geometry_, *table_);
  cache_ = std::make_unique<DirCache>();
}

uint32_t FatVolume::TargetOf(const uint8_t* raw) const {
  uint32_t c = Le16(raw + 26);
  if (geometry_.type == FatType::kFat32) c |= Le16(raw + 20) << 16;
  if (geometry_.type == FatType::kFat32 && c == geometry_.root_cluster) return 0;
  return c == 0 || geometry_.ValidCluster(c) ? c : 1;
}

uint32_t FatVolume::Lookup(uint32_t parent, std::string_view name) {
  const uint32_t cached = cache_->Find(parent, name);
  if (cached != DirCache::kMissing) return cached;
  scan_->Start(parent);
  char shown[12];
  while (const uint8_t* raw = scan_->Next()) {
    if (raw[0] == 0) break;
    const uint8_t attr = raw[11];
    if (raw[0] == 0xE5 || (attr & 0x3F) == 0x0F || (attr & kAttrVolume) != 0 || (attr & kAttrDirectory) == 0)
      continue;
    const auto n = static_cast<size_t>(FormatFatName(raw, shown));
    const std::string_view found(shown, n);
    if (!SameFatName(found, name)) continue;
    // The first directory of that name, as the cache only ever holds.
    const uint32_t target = TargetOf(raw);
    if (!IsDotEntry(raw)) cache_->Insert(parent, found, target);
    return target;
  }
  return DirCache::kMissing;
}

DosStatus FatVolume::Resolve(std::string_view dir, uint32_t* chain, int* depth) {
  int d = 0;
  chain[0] = 0;
  size_t i = 0;
  // Start from the path resolved last where it is dir or an ancestor of dir.
  if (last_.length != 0 && last_.length <= dir.size() &&
      std::memcmp(dir.data(), last_.path, last_.length) == 0 &&
      (dir.size() == last_.length || dir[last_.length] == '\\')) {
    d = last_.CopyTo(chain);
    i = last_.length;
  }
  std::string_view name;
  while (NextPathName(dir, &i, &name)) {
    if (d == kMaxPathDepth) return kPathNotFound;
    const uint32_t next = Lookup(chain[d], name);
    if (next == DirCache::kMissing) return kPathNotFound;
    chain[++d] = next;
  }
  *depth = d;
  if (d > 0) last_.Keep(dir, chain, d);  // the root needs no memory
  return kOk;
}

DosStatus FatVolume::Place(std::string_view dir, const DirId& id, uint32_t* chain, int* depth) {
  int d = 0;
  size_t parent_length = 0;  // of the path up to the last name
  // A name starts at a character other than '\\'; the search goes on from
  // the next '\\' behind it.
  size_t i = 0;
  while (i < dir.size()) {
    if (dir[i] == '\\') {
      ++i;
      continue;
    }
    parent_length = i == 0 ? 0 : i - 1;
    ++d;
    const void* separator = std::memchr(dir.data() + i, '\\', dir.size() - i);
    if (separator == nullptr) break;
    i = static_cast<size_t>(static_cast<const char*>(separator) - dir.data());
  }
  if (d > kMaxPathDepth) return kPathNotFound;
  const uint32_t target = id.first <= 1 || geometry_.ValidCluster(static_cast<uint32_t>(id.first))
                              ? static_cast<uint32_t>(id.first)
                              : 1;
  if (d == 0 || target == 0) return Resolve(dir, chain, depth);
  const auto parent = static_cast<uint32_t>(id.second);
  if (depth_ >= d - 1 && chain_[d - 1] == parent) {
    // The walk's usual case: the parent lies on the way to the directory
    // listed last (a directory's subdirectories come after it, depth first).
    std::memmove(chain, chain_, sizeof(uint32_t) * static_cast<size_t>(d));
  } else {
    uint32_t up[kMaxPathDepth + 1];
    int up_depth = 0;
    if (Resolve(dir.substr(0, parent_length), up, &up_depth) == kOk && up_depth == d - 1 &&
        up[d - 1] == parent) {
      std::memcpy(chain, up, sizeof(uint32_t) * static_cast<size_t>(d));
    } else {
      // The ancestors are not known: the parent stands for all of them, and
      // the claims keep the directories above from being entered again.
      for (int k = 0; k < d; ++k) chain[k] = k == 0 ? 0 : parent;
    }
  }
  chain[d] = target;
  *depth = d;
  return kOk;
}

DosStatus FatVolume::CheckDir(std::string_view dir, const DirId* id) {
  if (reader_.Gone()) return kNotReady;
  if (id == nullptr) {
    if (dir.empty()) return kOk;  // the root, where the walk goes back after each directory
    uint32_t chain[kMaxPathDepth + 1];
    int depth = 0;
    return Checked(Resolve(dir, chain, &depth));
  }
  const DosStatus status = Checked(Place(dir, *id, checked_chain_.chain, &checked_chain_.depth));
  checked_ = status == kOk && checked_chain_.KeepPath(dir);
  checked_id_ = *id;
  return status;
}

DosStatus FatVolume::OpenDir(std::string_view dir, const DirId* id) {
  open_ = false;
  if (reader_.Gone()) return kNotReady;
  DosStatus status = kOk;
  if (id != nullptr && checked_ && checked_id_ == *id && checked_chain_.Is(dir)) {
    depth_ = checked_chain_.CopyTo(chain_);
  } else {
    status = id != nullptr ? Place(dir, *id, chain_, &depth_) : Resolve(dir, chain_, &depth_);
  }
  checked_ = false;
  status = Checked(status);
  if (status != kOk) return status;
  listing_->Start(chain_[depth_]);
  met_.Clear();
  names_.Clear();
  parent_named_ = depth_ == 0;
  dotdot_met_ = false;
  open_ = true;
  return kOk;
}

DosStatus FatVolume::NextEntry(VolumeEntry* entry) {
  size_t count = 0;
  return NextEntries(entry, 1, &count);
}

// Decodes the entries of the cursor's buffer in one pass: the raw entries
// are taken as a block, so the loop keeps its place in registers.
DosStatus FatVolume::NextEntries(VolumeEntry* entries, size_t room, size_t* count) {
  VolumeEntry* next = entries;
  VolumeEntry* const last = entries + room;
  while (open_ && next != last) {
    uint32_t pending = 0;
    const uint8_t* const first = listing_->Pending(&pending);
    if (first == nullptr) {
      open_ = false;
      break;
    }
    const uint8_t* const end = first + size_t{32} * pending;
    const uint8_t* raw = first;
    while (raw != end) {
      const uint8_t* const at = raw;
      if (at[0] == 0) {
        open_ = false;
        break;
      }
      raw += 32;
      const uint8_t attr = at[11];
      // Long-name parts, the most common entries passed over, first.
      if ((attr & 0x3F) == 0x0F || at[0] == 0xE5) continue;
      // A label whose field is all blank (as label tools leave a cleared one) is no label.
      if ((attr & kAttrVolume) != 0 && std::memcmp(at, "           ", 11) == 0) continue;
      VolumeEntry& entry = *next;
      entry.attr = attr;
      entry.stamp = Le32(at + 22);  // the time, then the date in the high word
      entry.size = Le32(at + 28);
      if (at[0] == '.' && IsDotEntry(at)) {  // one in every directory but the root: named as it stands
        std::memcpy(entry.name, "..", 2);
        entry.name_len = at[1] == '.' ? 2 : 1;
      } else {
        entry.name_len = static_cast<uint8_t>(FormatFatName(at, entry.name));
      }
      entry.dir = {};
      if ((attr & kAttrDirectory) != 0 && (attr & kAttrVolume) == 0) NoteSubdirectory(at, &entry);
      if (++next == last) break;
    }
    listing_->Take(static_cast<uint32_t>((raw - first) / 32));
  }
  *count = static_cast<size_t>(next - entries);
  if (next != entries) return kOk;
  return Checked(kNoMoreFiles);
}

// Out of line: a file's entry, the common one, then needs few registers.
void FatVolume::NoteSubdirectory(const uint8_t* raw, VolumeEntry* entry) {
  const uint32_t target = TargetOf(raw);
  if (IsDotEntry(raw)) {
    if (raw[1] == '.' && depth_ > 0 && !dotdot_met_) {
      dotdot_met_ = true;
      parent_named_ = target == chain_[depth_ - 1];
    }
    return;
  }
  entry->dir = {target, chain_[depth_]};
  if (LeadsBack(target)) entry->attr |= kAttrSystem;  // listed, never entered
  // A second directory of a name already to be entered would be entered
  // under the first one's path: listed, not entered.
  const bool plain = entry->attr == kAttrDirectory;
  const NameSet::Earlier earlier = names_.Note(entry->Name(), plain);
  if (plain && earlier.plain) entry->attr |= kAttrSystem;
  // A path leads to the first directory of a name, as Lookup finds it.
  if (!earlier.any && (entry->attr & kAttrSystem) == 0) cache_->Insert(chain_[depth_], entry->Name(), target);
}

// A subdirectory is entered only where that cannot make the walk go round or
// list one directory again and again: never when it is the listed directory or
// an ancestor; never from a directory other than the root whose ".." does not
// come first and name the parent it was reached from (cross-linked, or
// damaged: its own subdirectories are listed only); never through a second
// entry of the same listing. The directories entered thus form a tree.
bool FatVolume::LeadsBack(uint32_t target) {
  for (int k = 0; k <= depth_; ++k) {
    if (chain_[k] == target) return true;
  }
  return !parent_named_ || !met_.Insert(target);
}

bool FatVolume::Claim(const DirId& id) {
  if (id.first > geometry_.cluster_count + 1ULL) return false;
  const uint64_t words = (geometry_.cluster_count + 2ULL + 63) / 64;
  if (claimed_ == nullptr) {
    claimed_.reset(static_cast<uint64_t*>(std::calloc(words, sizeof(uint64_t))));
    if (claimed_ == nullptr) return false;  // no room to tell: never entered
    claimed_.get()[0] = 1;                  // the root is where the walk begins
  }
  uint64_t& word = claimed_.get()[id.first / 64];
  const uint64_t bit = uint64_t{1} << (id.first % 64);
  if ((word & bit) != 0) return false;
  word |= bit;
  return true;
}

VolumeSpace FatVolume::Space() {
  if (reader_.Gone()) return {};
  VolumeSpace space;
  space.total = static_cast<int64_t>(geometry_.cluster_count) * geometry_.cluster_bytes;
  const int64_t free = table_->FreeClusters();
  space.free = free < 0 ? -1 : free * geometry_.cluster_bytes;
  return space;
}

}  // namespace

VolumeProbe ProbeFat(std::shared_ptr<BlockReader> reader) {
  FatGeometry g;
  std::string why;
  if (!ReadFatGeometry(*reader, &g, &why)) return VolumeProbe::NotMine(std::move(why));
  return VolumeProbe::Mine(std::make_unique<FatVolume>(std::move(reader), g));
}

bool HoldsFat(BlockReader& reader, std::string* why) {
  FatGeometry g;
  return ReadFatGeometry(reader, &g, why);
}

}  // namespace norvask

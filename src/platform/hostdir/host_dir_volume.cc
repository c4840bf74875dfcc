#include "platform/hostdir/host_dir_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/hostdir/dir_name_cache.h"
#include "platform/hostdir/dir_reader.h"
#include "platform/hostdir/dos_names.h"
#include "platform/hostdir/entry_prober.h"
#include "platform/hostdir/host_entry.h"
#include "platform/short_string.h"
#include "platform/unique_fd.h"

namespace norvask {
namespace {

// A path of 255 characters names at most 128 directories below the root.
constexpr size_t kMaxDepth = 128;

struct DirId {
  uint64_t dev;
  uint64_t ino;
};

// One directory of the path currently entered, the root first.
struct Level {
  UniqueFd fd;
  DirId id{};
  uint32_t stamp = 0;
  DosName alias;
  bool read = false;  // its offset has moved: rewind before reading it again
};

int64_t Bytes(uint64_t blocks, uint64_t unit) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (unit != 0 && blocks > kMax / unit) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(blocks * unit);
}

// Splits "\A\B" into its names, upper-cased; "." stays, ".." goes up.
int SplitPath(std::string_view dir, DosName* out, size_t* count) {
  size_t n = 0;
  while (!dir.empty()) {
    const size_t end = dir.find('\\');
    const std::string_view part = dir.substr(0, end);
    dir = end == std::string_view::npos ? std::string_view() : dir.substr(end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (n == 0) return kPathNotFound;
      --n;
      continue;
    }
    if (part.size() > sizeof(DosName::text) || n == kMaxDepth) return kPathNotFound;
    DosName& name = out[n++];
    for (size_t i = 0; i < part.size(); ++i) name.text[i] = UpCase(part[i]);
    name.len = static_cast<uint8_t>(part.size());
  }
  *count = n;
  return 0;
}

class HostDirVolume final : public Volume {
 public:
  explicit HostDirVolume(const std::string& root_path);

  int Ready() override { return chain_.empty() ? kNotReady : 0; }
  int CheckDir(std::string_view dir) override;
  int OpenDir(std::string_view dir) override;
  int NextEntry(VolumeEntry* entry) override;
  VolumeSpace Space() override;
  [[nodiscard]] bool HoldsLabel() const override { return false; }

 private:
  // Moves the entered path to `dir`, opening what is not open yet. A
  // directory already entered is checked again unless `trust_fresh` and the
  // call before entered or checked it.
  int Resolve(std::string_view dir, bool trust_fresh);
  // Enters the subdirectory `alias` of the deepest directory entered.
  int Enter(const DosName& alias);
  // Finds the host name of `alias` by reading `parent` again; out[256].
  int LookUp(Level& parent, const DosName& alias, char* out);
  // Leaves every directory below `depth`, keeping an open listing readable.
  void Truncate(size_t depth);
  void Describe(size_t i, const Probe& probe, VolumeEntry* entry);
  [[nodiscard]] bool IsListedOrAncestor(const Probe& probe) const;

  // The directories of the path last entered, the root first, empty when the
  // root could not be opened. Levels below the current directory stay open
  // after going up (the walk goes back to the root after each directory), so
  // that going down the same way again costs nothing.
  std::vector<Level> chain_;
  size_t current_ = 0;      // the current directory's index in chain_
  bool tip_fresh_ = false;  // the current directory was opened or checked just now
  AliasMaker alias_maker_;
  DirReader scan_reader_;
  std::vector<DosName> scan_aliases_;
  DirNameCache cache_;

  // The open listing.
  bool listing_ = false;
  size_t listing_depth_ = 0;
  int listing_fd_ = -1;
  UniqueFd listing_own_fd_;  // a copy, once the entered path has moved away
  DirReader reader_;
  std::vector<DosName> aliases_;
  std::vector<DirId> ancestors_;  // the listed directory last
  uint32_t self_stamp_ = 0;
  uint32_t parent_stamp_ = 0;
  int dots_left_ = 0;
  size_t next_ = 0;
  EntryProber prober_;  // last: its helper stops before the descriptors close
};

HostDirVolume::HostDirVolume(const std::string& root_path) {
  chain_.reserve(kMaxDepth + 1);
  ancestors_.reserve(kMaxDepth + 1);
  UniqueFd fd(open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0) return;
  Level& root = chain_.emplace_back();
  root.fd = std::move(fd);
  root.id = {st.st_dev, st.st_ino};
  root.stamp = PackStamp(st.st_mtime);
  tip_fresh_ = true;
}

void HostDirVolume::Truncate(size_t depth) {
  if (depth >= chain_.size()) return;
  if (listing_ && listing_depth_ >= depth && !listing_own_fd_.Valid()) {
    listing_own_fd_.Reset(fcntl(listing_fd_, F_DUPFD_CLOEXEC, 0));
    listing_fd_ = listing_own_fd_.Get();
    prober_.Stop(listing_fd_);
    if (!listing_own_fd_.Valid()) listing_ = false;
  }
  chain_.erase(chain_.begin() + static_cast<std::ptrdiff_t>(depth), chain_.end());
  if (current_ >= depth) {
    current_ = depth - 1;
    tip_fresh_ = false;
  }
}

int HostDirVolume::LookUp(Level& parent, const DosName& alias, char* out) {
  const int err = scan_reader_.ReadAll(parent.fd.Get(), parent.read);
  parent.read = true;
  if (err != 0) return StatusFromErrno(err);
  scan_aliases_.resize(scan_reader_.Size());
  alias_maker_.Make(scan_reader_.Names(), scan_aliases_);
  size_t found = 0;
  while (found < scan_aliases_.size() && !(scan_aliases_[found] == alias)) ++found;
  if (found == scan_aliases_.size()) return kPathNotFound;
  const std::string_view name = scan_reader_.Names()[found];
  std::memcpy(out, name.data(), name.size());
  out[name.size()] = '\0';
  // The walk takes a directory's subdirectories last-listed first, so the
  // ones listed before this one are likely next: remember them, the nearest
  // last so that it is the last to be pushed out.
  for (size_t i = 0; i < found; ++i) {
    if (scan_reader_.Type(i) == DT_DIR) {
      cache_.Put(parent.id.dev, parent.id.ino, scan_aliases_[i], scan_reader_.Names()[i], false);
    }
  }
  return 0;
}

int HostDirVolume::Enter(const DosName& alias) {
  if (chain_.size() > kMaxDepth) return kPathNotFound;
  Level& parent = chain_.back();
  char name[256];
  bool searchable = false;  // known from the listing that delivered it
  if (!cache_.Take(parent.id.dev, parent.id.ino, alias, name, &searchable)) {
    const int status = LookUp(parent, alias, name);
    if (status != 0) return status;
  }
  UniqueFd fd(openat(parent.fd.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0 ||
      (!searchable && faccessat(fd.Get(), ".", X_OK, AT_EACCESS) != 0)) {
    return StatusFromErrno(errno);
  }
  Level& level = chain_.emplace_back();
  level.fd = std::move(fd);
  level.id = {st.st_dev, st.st_ino};
  level.stamp = PackStamp(st.st_mtime);
  level.alias = alias;
  current_ = chain_.size() - 1;
  tip_fresh_ = true;
  return 0;
}

int HostDirVolume::Resolve(std::string_view dir, bool trust_fresh) {
  if (chain_.empty()) return kNotReady;
  DosName parts[kMaxDepth];
  size_t n = 0;
  if (const int status = SplitPath(dir, parts, &n); status != 0) return status;
  size_t shared = 1;  // levels of chain_ on the way to `dir`, the root included
  while (shared < chain_.size() && shared <= n && chain_[shared].alias == parts[shared - 1]) ++shared;
  if (shared == n + 1) {
    const bool same = current_ == n;
    current_ = n;
    // A directory removed since it was entered stays open but is gone.
    struct stat st {};
    if (n > 0 && !(trust_fresh && same && tip_fresh_) &&
        (fstat(chain_[n].fd.Get(), &st) != 0 || st.st_nlink == 0)) {
      Truncate(n);
      return kPathNotFound;
    }
    tip_fresh_ = true;
    return 0;
  }
  Truncate(shared);
  current_ = shared - 1;
  for (size_t i = shared - 1; i < n; ++i) {
    if (const int status = Enter(parts[i]); status != 0) return status;
  }
  return 0;
}

int HostDirVolume::CheckDir(std::string_view dir) { return Resolve(dir, false); }

int HostDirVolume::OpenDir(std::string_view dir) {
  prober_.Stop(-1);
  listing_ = false;
  listing_own_fd_.Reset();
  if (const int status = Resolve(dir, true); status != 0) return status;
  Level& tip = chain_[current_];
  const int err = reader_.ReadAll(tip.fd.Get(), tip.read);
  tip.read = true;
  tip_fresh_ = false;
  if (err != 0) return StatusFromErrno(err);
  aliases_.resize(reader_.Size());
  alias_maker_.Make(reader_.Names(), aliases_);
  ancestors_.clear();
  for (size_t i = 0; i <= current_; ++i) ancestors_.push_back(chain_[i].id);
  listing_depth_ = current_;
  listing_fd_ = tip.fd.Get();
  self_stamp_ = tip.stamp;
  parent_stamp_ = current_ > 0 ? chain_[current_ - 1].stamp : 0;
  dots_left_ = current_ > 0 ? 2 : 0;
  next_ = 0;
  listing_ = true;
  prober_.Start(listing_fd_, reader_);
  return 0;
}

bool HostDirVolume::IsListedOrAncestor(const Probe& probe) const {
  return std::ranges::any_of(ancestors_,
                             [&](const DirId& id) { return id.dev == probe.dev && id.ino == probe.ino; });
}

void HostDirVolume::Describe(size_t i, const Probe& probe, VolumeEntry* entry) {
  const bool dir = S_ISDIR(probe.mode);
  uint8_t attr = AttrFromMode(probe.mode);
  if (reader_.CName(i)[0] == '.') attr |= kAttrHidden;
  if (probe.stored_attr >= 0) {
    constexpr int kStoredBits = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
    attr = static_cast<uint8_t>((attr & kAttrDirectory) | (probe.stored_attr & kStoredBits));
  }
  if (dir) {
    attr &= static_cast<uint8_t>(~(kAttrReadOnly | kAttrArchive));
    if (!probe.enterable || IsListedOrAncestor(probe)) attr |= kAttrSystem;
    if (attr == kAttrDirectory) {
      cache_.Put(ancestors_.back().dev, ancestors_.back().ino, aliases_[i], reader_.Names()[i], true);
    }
  }
  entry->attr = attr;
  entry->stamp = PackStamp(probe.mtime);
  entry->size = dir ? 0 : static_cast<uint64_t>(probe.size);
  std::memcpy(entry->name, aliases_[i].text, aliases_[i].len);
  entry->name_len = aliases_[i].len;
}

int HostDirVolume::NextEntry(VolumeEntry* entry) {
  if (!listing_) return kNoMoreFiles;
  if (dots_left_ > 0) {
    const bool dot = dots_left_-- == 2;
    *entry = VolumeEntry{};
    entry->attr = kAttrDirectory;
    entry->stamp = dot ? self_stamp_ : parent_stamp_;
    entry->name_len = dot ? 1 : 2;
    std::memcpy(entry->name, "..", entry->name_len);
    return 0;
  }
  while (next_ < reader_.Size()) {
    const size_t i = next_++;
    const Probe& probe = prober_.Get(i);
    if (probe.err == ENOENT) continue;  // removed since the directory was read
    if (probe.err != 0) {
      listing_ = false;
      prober_.Stop(-1);  // before the directory's descriptor can go
      return StatusFromErrno(probe.err);
    }
    Describe(i, probe, entry);
    return 0;
  }
  listing_ = false;
  return kNoMoreFiles;
}

VolumeSpace HostDirVolume::Space() {
  struct statvfs vfs {};
  if (chain_.empty() || fstatvfs(chain_.front().fd.Get(), &vfs) != 0) return {};
  return {Bytes(vfs.f_bavail, vfs.f_frsize), Bytes(vfs.f_blocks, vfs.f_frsize)};
}

}  // namespace

std::unique_ptr<Volume> OpenHostDirVolume(const std::string& root_path) {
  return std::make_unique<HostDirVolume>(root_path);
}

}  // namespace norvask

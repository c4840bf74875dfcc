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
#include <span>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"
#include "platform/hostdir/dir_name_cache.h"
#include "platform/hostdir/dir_reader.h"
#include "platform/hostdir/entry_prober.h"
#include "platform/hostdir/host_entry.h"
#include "platform/names/dos_names.h"
#include "platform/short_string.h"
#include "platform/unique_fd.h"

namespace norvask {
namespace {

// One directory of the path currently entered, the root first.
struct Level {
  UniqueFd fd;
  DirId id{};
  uint32_t stamp = 0;
  DosName alias;
  bool read = false;   // its offset has moved: rewind before reading it again
  timespec changed{};  // its st_ctim when last looked at
};

constexpr size_t kNone = static_cast<size_t>(-1);

// How a subdirectory is opened, by the walk or ahead of it.
constexpr int kSubdirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

int64_t Bytes(uint64_t blocks, uint64_t unit) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (unit != 0 && blocks > kMax / unit) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(blocks * unit);
}

// Splits "\A\B" into its names, upper-cased; "." stays, ".." goes up.
DosStatus SplitPath(std::string_view dir, DosName* out, size_t* count) {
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
    if (part.size() > sizeof(DosName::text) || n == kMaxPathDepth) return kPathNotFound;
    DosName& name = out[n++];
    for (size_t i = 0; i < part.size(); ++i) name.text[i] = UpCase(part[i]);
    name.len = static_cast<uint8_t>(part.size());
  }
  *count = n;
  return kOk;
}

class HostDirVolume final : public Volume {
 public:
  explicit HostDirVolume(const std::string& root_path);
  // `at` names the root (opened with O_PATH will do), `st` its status.
  HostDirVolume(const UniqueFd& at, const struct stat& st);

  DosStatus Ready() override { return chain_.empty() ? kNotReady : kOk; }
  DosStatus CheckDir(std::string_view dir, const DirId* id = nullptr) override;
  DosStatus OpenDir(std::string_view dir, const DirId* id = nullptr) override;
  DosStatus NextEntry(VolumeEntry* entry) override;
  VolumeSpace Space() override;
  [[nodiscard]] bool HoldsLabel() const override { return false; }

 private:
  // Takes `fd`, open on the root, whose status is `st`, as the root.
  void Open(UniqueFd fd, const struct stat& st);
  // Moves the entered path to `dir`, opening what is not open yet. A
  // directory already entered is checked again unless `trust_fresh` and the
  // call before entered or checked it.
  DosStatus Resolve(std::string_view dir, bool trust_fresh);
  // Resolve, and with `id` makes sure the directory entered is that one
  // (device and inode), not another that has taken its name since.
  DosStatus ResolveAs(std::string_view dir, bool trust_fresh, const DirId* id);
  // Enters the subdirectory `alias` of the deepest directory entered.
  DosStatus Enter(const DosName& alias);
  // Finds the host name of `alias` by reading `parent` again; out[256].
  DosStatus LookUp(Level& parent, const DosName& alias, char* out);
  DosStatus LookUpWith(AliasMaker& maker, Level& parent, const DosName& alias, char* out);
  // Leaves every directory below `depth`, keeping an open listing readable.
  void Truncate(size_t depth);
  void Describe(size_t i, const DosName& alias, const Probe& probe, VolumeEntry* entry);
  [[nodiscard]] bool IsListedOrAncestor(const Probe& probe) const;
  // Notes a plain subdirectory just delivered, as one the walk may enter.
  void NoteUpcoming(const DirId& self, std::string_view host_name);
  // A directory the walk is likely to list soon.
  struct Guess {
    int parent_fd = -1;
    DirId parent{};
    const char* name = nullptr;
  };
  // The walk's stack as it will be, to guess its next directories: the
  // subdirectories still to come of the directory just opened and of those
  // read ahead (a frame each), on top of upcoming_.
  struct Frame {
    const DirReader* reader = nullptr;
    int fd = -1;
    DirId id{};
    size_t end = 0;  // its subdirectories before this one are still to come
  };
  struct WalkGuess {
    Frame frames[EntryProber::kAhead + 1];
    size_t depth = 0;
    size_t upcoming = 0;  // upcoming_ below this one are still to come
  };
  // The directory the walk lists after those already taken from `walk`:
  // false when there is none, or no telling.
  bool GuessNext(WalkGuess& walk, Guess* out);
  // Reads the directories the walk is likely to list after the one just
  // opened, those not read yet, and hands their entries to the prober's runs
  // ahead.
  void ReadAhead();
  bool ReadInto(size_t slot, const Guess& guess);
  // Drops the directories read ahead from `slot` on.
  void DropAhead(size_t slot);

  // The directories of the path last entered, the root first, empty when the
  // root could not be opened. Levels below the current directory stay open
  // after going up (the walk goes back to the root after each directory), so
  // that going down the same way again costs nothing.
  std::vector<Level> chain_;
  size_t current_ = 0;      // the current directory's index in chain_
  bool tip_fresh_ = false;  // the current directory was opened or checked just now
  // The aliases of the open listing's directory, or of the one read to find
  // an alias, one at a time: a directory's aliases cost about 12 bytes per
  // entry while they are used, 33 at most while they are made.
  AliasMaker alias_maker_;
  DirReader scan_reader_;
  DirNameCache cache_;

  // The id of the directory asked for, while ResolveAs enters it.
  const DirId* wanted_ = nullptr;

  // The open listing.
  bool listing_ = false;
  size_t listing_depth_ = 0;
  int listing_fd_ = -1;
  // A copy once the entered path has moved away, or the descriptor the
  // directory was read ahead through.
  UniqueFd listing_own_fd_;
  // The listing's reader holds the batch being listed; the others, the
  // directories read ahead. A reader changes places as the listing takes its
  // directory over.
  DirReader readers_[EntryProber::kAhead + 1];
  DirReader* reader_ = &readers_[0];
  std::vector<DirId> ancestors_;  // the listed directory last
  uint32_t self_stamp_ = 0;
  uint32_t parent_stamp_ = 0;
  int dots_left_ = 0;
  size_t next_ = 0;  // in the batch

  // The plain subdirectories delivered and not entered yet, in the order
  // delivered: the walk takes the newest first, so the newest names the
  // directory it lists next after one that has no subdirectory. Like the
  // walk's own stack (which holds 100), a full one takes no more.
  struct Upcoming {
    DirId parent{};
    DirId self{};
    char name[256]{};
  };
  static constexpr size_t kUpcomingSlots = 128;
  Upcoming upcoming_[kUpcomingSlots];
  size_t upcoming_count_ = 0;

  // The directories read ahead, the next first: the entries of each are in a
  // reader of its own and being probed as the prober's run ahead of the same
  // rank. The listing takes the next one over when the walk opens that
  // directory (device and inode) unchanged since (ctime); each one after it
  // then moves one nearer.
  struct Ahead {
    UniqueFd fd;
    DirId id{};
    DirId parent{};
    timespec changed{};
    DirReader* reader = nullptr;
    char name[256]{};
    bool valid = false;
    [[nodiscard]] bool Is(const Guess& guess) const {
      return valid && parent == guess.parent && std::strcmp(name, guess.name) == 0;
    }
  };
  Ahead ahead_[EntryProber::kAhead];
  EntryProber prober_;  // last: its helpers stop before the descriptors close
};

HostDirVolume::HostDirVolume(const std::string& root_path) {
  UniqueFd fd(open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0) return;
  Open(std::move(fd), st);
}

HostDirVolume::HostDirVolume(const UniqueFd& at, const struct stat& st) {
  UniqueFd fd(openat(at.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) Open(std::move(fd), st);
}

void HostDirVolume::Open(UniqueFd fd, const struct stat& st) {
  chain_.reserve(kMaxPathDepth + 1);
  ancestors_.reserve(kMaxPathDepth + 1);
  Level& root = chain_.emplace_back();
  root.fd = std::move(fd);
  root.id = {st.st_dev, st.st_ino};
  root.stamp = prober_.Stamps().Pack(st.st_mtime);
  root.changed = st.st_ctim;
  tip_fresh_ = true;
}

void HostDirVolume::Truncate(size_t depth) {
  if (depth >= chain_.size()) return;
  if (listing_ && listing_depth_ >= depth && !listing_own_fd_.Valid()) {
    listing_own_fd_.Reset(fcntl(listing_fd_, F_DUPFD_CLOEXEC, 0));
    listing_fd_ = listing_own_fd_.Get();
    reader_->UseFd(listing_fd_);
    prober_.Stop(listing_fd_);
    if (!listing_own_fd_.Valid()) listing_ = false;
  }
  chain_.erase(chain_.begin() + static_cast<std::ptrdiff_t>(depth), chain_.end());
  if (current_ >= depth) {
    current_ = depth - 1;
    tip_fresh_ = false;
  }
}

DosStatus HostDirVolume::LookUp(Level& parent, const DosName& alias, char* out) {
  if (!listing_) return LookUpWith(alias_maker_, parent, alias, out);
  AliasMaker own;  // the listing's aliases stay as they are
  return LookUpWith(own, parent, alias, out);
}

DosStatus HostDirVolume::LookUpWith(AliasMaker& maker, Level& parent, const DosName& alias, char* out) {
  int err = scan_reader_.Open(parent.fd.Get(), parent.read);
  parent.read = true;
  if (err == 0) err = maker.Make(scan_reader_);
  if (err == 0) err = scan_reader_.Rewind();
  if (err != 0) return StatusFromErrno(err);
  maker.Restart();
  for (;;) {
    std::span<const std::string_view> names;
    if (err = scan_reader_.Next(&names); err != 0) return StatusFromErrno(err);
    if (names.empty()) return kPathNotFound;
    for (size_t i = 0; i < names.size(); ++i) {
      DosName found;
      if (!maker.Next(names[i], &found)) continue;
      if (found == alias) {
        std::memcpy(out, names[i].data(), names[i].size());
        out[names[i].size()] = '\0';
        return kOk;
      }
      // The walk takes a directory's subdirectories last-listed first, so the
      // ones listed before this one are likely next: remember them, the
      // nearest last so that it is the last to be pushed out.
      if (scan_reader_.Type(i) == DT_DIR)
        cache_.Put(parent.id.first, parent.id.second, found, names[i], false);
    }
  }
}

DosStatus HostDirVolume::Enter(const DosName& alias) {
  if (chain_.size() > kMaxPathDepth) return kPathNotFound;
  Level& parent = chain_.back();
  char name[256];
  bool searchable = false;  // known from the listing that delivered it
  if (!cache_.Take(parent.id.first, parent.id.second, alias, name, &searchable)) {
    const DosStatus status = LookUp(parent, alias, name);
    if (status != kOk) return status;
  }
  UniqueFd fd;
  struct stat st {};
  // The directory the walk asks for by the id it was listed with, read ahead
  // under this name and unchanged since (neither renamed nor removed: its
  // ctime or link count would have moved): a copy of that descriptor spares
  // opening it again by name.
  const Ahead& next = ahead_[0];
  if (wanted_ != nullptr && next.Is({-1, parent.id, name}) && next.id == *wanted_ &&
      fstat(next.fd.Get(), &st) == 0 && st.st_nlink > 0 && SameTime(st.st_ctim, next.changed)) {
    fd.Reset(fcntl(next.fd.Get(), F_DUPFD_CLOEXEC, 0));
  }
  const bool copied = fd.Valid();
  if (!copied) fd.Reset(openat(parent.fd.Get(), name, kSubdirFlags));
  if (!fd.Valid() || (!copied && fstat(fd.Get(), &st) != 0) ||
      (!searchable && faccessat(fd.Get(), ".", X_OK, AT_EACCESS) != 0)) {
    return StatusFromErrno(errno);
  }
  Level& level = chain_.emplace_back();
  level.fd = std::move(fd);
  level.read = copied;  // the copy shares the offset its reading moved
  level.id = {st.st_dev, st.st_ino};
  level.stamp = prober_.Stamps().Pack(st.st_mtime);
  level.changed = st.st_ctim;
  level.alias = alias;
  current_ = chain_.size() - 1;
  tip_fresh_ = true;
  return kOk;
}

DosStatus HostDirVolume::Resolve(std::string_view dir, bool trust_fresh) {
  if (chain_.empty()) return kNotReady;
  DosName parts[kMaxPathDepth];
  size_t n = 0;
  if (const DosStatus status = SplitPath(dir, parts, &n); status != kOk) return status;
  size_t shared = 1;  // levels of chain_ on the way to `dir`, the root included
  while (shared < chain_.size() && shared <= n && chain_[shared].alias == parts[shared - 1]) ++shared;
  if (shared == n + 1) {
    const bool same = current_ == n;
    current_ = n;
    // A directory removed since it was entered stays open but is gone.
    if (n > 0 && !(trust_fresh && same && tip_fresh_)) {
      struct stat st {};
      if (fstat(chain_[n].fd.Get(), &st) != 0 || st.st_nlink == 0) {
        Truncate(n);
        return kPathNotFound;
      }
      chain_[n].changed = st.st_ctim;
    }
    tip_fresh_ = true;
    return kOk;
  }
  Truncate(shared);
  current_ = shared - 1;
  for (size_t i = shared - 1; i < n; ++i) {
    if (const DosStatus status = Enter(parts[i]); status != kOk) return status;
  }
  return kOk;
}

DosStatus HostDirVolume::ResolveAs(std::string_view dir, bool trust_fresh, const DirId* id) {
  wanted_ = id;
  const DosStatus status = Resolve(dir, trust_fresh);
  wanted_ = nullptr;
  if (status != kOk || id == nullptr || chain_[current_].id == *id) return status;
  const size_t n = current_;
  if (n == 0) return kPathNotFound;
  // The directory held open under that name may be an earlier one: look again.
  const DosName alias = chain_[n].alias;
  Truncate(n);
  if (Enter(alias) == kOk && chain_[n].id == *id) return kOk;
  Truncate(n);
  return kPathNotFound;
}

DosStatus HostDirVolume::CheckDir(std::string_view dir, const DirId* id) { return ResolveAs(dir, false, id); }

void HostDirVolume::DropAhead(size_t slot) {
  for (size_t k = EntryProber::kAhead; k-- > slot;) {
    Ahead& ahead = ahead_[k];
    if (!ahead.valid) continue;
    prober_.StopAhead(static_cast<int>(k) + 1);  // before its descriptor closes
    ahead.fd.Reset();
    ahead.valid = false;
  }
}

void HostDirVolume::NoteUpcoming(const DirId& self, std::string_view host_name) {
  if (upcoming_count_ == kUpcomingSlots) return;
  Upcoming& slot = upcoming_[upcoming_count_++];
  slot.parent = ancestors_.back();
  slot.self = self;
  std::memcpy(slot.name, host_name.data(), host_name.size());
  slot.name[host_name.size()] = '\0';
}

// The index of the last entry of `reader` before `end` that looks like a
// plain subdirectory (the host's type hint, a name not hidden), kNone when
// there is none, and `end` when a hint is missing before one is found.
size_t LastSubdirBefore(const DirReader& reader, size_t end) {
  for (size_t i = end; i-- > 0;) {
    const uint8_t type = reader.Type(i);
    if (type == DT_UNKNOWN) return end;
    if (type == DT_DIR && reader.CName(i)[0] != '.') return i;
  }
  return kNone;
}

bool HostDirVolume::GuessNext(WalkGuess& walk, Guess* out) {
  // The walk lists the last plain subdirectory of a directory next; with
  // none, the newest one delivered before.
  while (walk.depth > 0) {
    Frame& top = walk.frames[walk.depth - 1];
    const size_t i = LastSubdirBefore(*top.reader, top.end);
    if (i == top.end) return false;
    if (i != kNone) {
      top.end = i;
      *out = {top.fd, top.id, top.reader->CName(i)};
      return true;
    }
    --walk.depth;
  }
  if (walk.upcoming == 0) return false;
  const Upcoming& slot = upcoming_[--walk.upcoming];
  for (size_t k = 0; k <= current_; ++k) {
    if (chain_[k].id == slot.parent) {
      *out = {chain_[k].fd.Get(), slot.parent, slot.name};
      return true;
    }
  }
  return false;
}

bool HostDirVolume::ReadInto(size_t slot, const Guess& guess) {
  // A reader neither the listing's nor another directory's read ahead.
  DirReader* reader = nullptr;
  for (DirReader& r : readers_) {
    if (&r != reader_ && std::none_of(std::begin(ahead_), std::end(ahead_),
                                      [&](const Ahead& a) { return a.valid && a.reader == &r; })) {
      reader = &r;
      break;
    }
  }
  const size_t len = std::strlen(guess.name);
  if (reader == nullptr || len >= sizeof(Ahead::name)) return false;
  UniqueFd fd(openat(guess.parent_fd, guess.name, kSubdirFlags));
  struct stat st {};
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0) return false;
  if (reader->Open(fd.Get(), false) != 0 || !reader->WholeInFirstBatch()) return false;
  prober_.StartAhead(static_cast<int>(slot) + 1, fd.Get(), *reader);
  Ahead& ahead = ahead_[slot];
  ahead.fd = std::move(fd);
  ahead.id = {st.st_dev, st.st_ino};
  ahead.parent = guess.parent;
  ahead.changed = st.st_ctim;
  ahead.reader = reader;
  std::memcpy(ahead.name, guess.name, len + 1);
  ahead.valid = true;
  return true;
}

void HostDirVolume::ReadAhead() {
  // Only with a helper to probe them, and not in the middle of a large
  // listing: the directory open must be read whole already. A guess that
  // proves wrong costs the reading and the probes, never an entry: the
  // listing takes a directory read ahead only for the very one it opens.
  if (!prober_.Helped() || !reader_->WholeInFirstBatch()) {
    DropAhead(0);
    return;
  }
  WalkGuess walk;
  walk.frames[0] = {reader_, listing_fd_, chain_[current_].id, reader_->Size()};
  walk.depth = 1;
  walk.upcoming = upcoming_count_;
  for (size_t slot = 0; slot < EntryProber::kAhead; ++slot) {
    Guess guess;
    if (!GuessNext(walk, &guess)) {
      DropAhead(slot);
      return;
    }
    // Read already, when the guess is one made before.
    if (!ahead_[slot].Is(guess)) {
      DropAhead(slot);
      if (!ReadInto(slot, guess)) return;
    }
    const Ahead& ahead = ahead_[slot];
    walk.frames[walk.depth++] = {ahead.reader, ahead.fd.Get(), ahead.id, ahead.reader->Size()};
  }
}

DosStatus HostDirVolume::OpenDir(std::string_view dir, const DirId* id) {
  prober_.Stop(-1);
  listing_ = false;
  listing_own_fd_.Reset();
  if (const DosStatus status = ResolveAs(dir, true, id); status != kOk) {
    DropAhead(0);
    return status;
  }
  Level& tip = chain_[current_];
  // The walk enters the newest upcoming directory; any newer ones it passed
  // over (the walk dropped them, or entering them failed).
  for (size_t k = upcoming_count_; k-- > 0;) {
    if (upcoming_[k].self == tip.id) {
      upcoming_count_ = k;
      break;
    }
  }
  // The directory read ahead is this one, and nothing has been made, removed
  // or renamed in it since (its ctime, looked at on the way here, would have
  // moved): its names and the probes made of them are the listing's.
  int err = 0;
  bool early = false;
  Ahead& next = ahead_[0];
  if (next.valid && next.id == tip.id && SameTime(next.changed, tip.changed)) {
    reader_ = next.reader;
    prober_.TakeAhead();
    listing_own_fd_ = std::move(next.fd);
    for (size_t k = 0; k + 1 < EntryProber::kAhead; ++k) ahead_[k] = std::move(ahead_[k + 1]);
    ahead_[EntryProber::kAhead - 1].valid = false;
    early = true;
  } else {
    DropAhead(0);
    err = reader_->Open(tip.fd.Get(), tip.read);
    tip.read = true;
    // A directory read in one batch keeps its names in place while its
    // aliases are made: the helpers may probe them meanwhile.
    early = err == 0 && reader_->WholeInFirstBatch();
    if (early) prober_.Start(tip.fd.Get(), *reader_);
  }
  tip_fresh_ = false;
  listing_fd_ = listing_own_fd_.Valid() ? listing_own_fd_.Get() : tip.fd.Get();
  // The next directory is read before this one's aliases are made, so that
  // a helper done with this one's probes has that one's to make meanwhile.
  if (early) ReadAhead();
  if (err == 0) err = alias_maker_.Make(*reader_);
  std::span<const std::string_view> names;
  if (err == 0) err = reader_->Rewind();
  if (err == 0) err = reader_->Next(&names);
  if (err != 0) {
    prober_.Stop(-1);
    DropAhead(0);
    return StatusFromErrno(err);
  }
  alias_maker_.Restart();
  ancestors_.clear();
  for (size_t i = 0; i <= current_; ++i) ancestors_.push_back(chain_[i].id);
  listing_depth_ = current_;
  self_stamp_ = tip.stamp;
  parent_stamp_ = current_ > 0 ? chain_[current_ - 1].stamp : 0;
  dots_left_ = current_ > 0 ? 2 : 0;
  next_ = 0;
  listing_ = true;
  if (!early) prober_.Start(listing_fd_, *reader_);
  return kOk;
}

bool HostDirVolume::IsListedOrAncestor(const Probe& probe) const {
  return std::ranges::any_of(
      ancestors_, [&](const DirId& id) { return id.first == probe.dev && id.second == probe.ino; });
}

void HostDirVolume::Describe(size_t i, const DosName& alias, const Probe& probe, VolumeEntry* entry) {
  const bool dir = S_ISDIR(probe.mode);
  uint8_t attr = AttrFromMode(probe.mode);
  if (reader_->CName(i)[0] == '.') attr |= kAttrHidden;
  if (probe.stored_attr >= 0) {
    constexpr int kStoredBits = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
    attr = static_cast<uint8_t>((attr & kAttrDirectory) | (probe.stored_attr & kStoredBits));
  }
  entry->dir = {};
  if (dir) {
    entry->dir = {probe.dev, probe.ino};
    attr &= static_cast<uint8_t>(~(kAttrReadOnly | kAttrArchive));
    if (!probe.enterable || IsListedOrAncestor(probe)) attr |= kAttrSystem;
    if (attr == kAttrDirectory) {
      cache_.Put(ancestors_.back().first, ancestors_.back().second, alias, reader_->Names()[i], true);
      if (prober_.Helped()) NoteUpcoming(entry->dir, reader_->Names()[i]);
    }
  }
  entry->attr = attr;
  entry->stamp = probe.stamp;
  entry->size = dir ? 0 : static_cast<uint64_t>(probe.size);
  std::memcpy(entry->name, alias.text, alias.len);
  entry->name_len = alias.len;
}

DosStatus HostDirVolume::NextEntry(VolumeEntry* entry) {
  if (!listing_) return kNoMoreFiles;
  if (dots_left_ > 0) {
    const bool dot = dots_left_-- == 2;
    *entry = VolumeEntry{};
    entry->attr = kAttrDirectory;
    entry->stamp = dot ? self_stamp_ : parent_stamp_;
    entry->name_len = dot ? 1 : 2;
    std::memcpy(entry->name, "..", entry->name_len);
    return kOk;
  }
  for (;;) {
    while (next_ < reader_->Size()) {
      const size_t i = next_++;
      DosName alias;
      // A name made after the aliases were has none, and is not listed.
      if (!alias_maker_.Next(reader_->Names()[i], &alias)) continue;
      const Probe& probe = prober_.Get(i);
      if (probe.err == ENOENT) continue;  // removed since the directory was read
      if (probe.err != 0) {
        listing_ = false;
        prober_.Stop(-1);  // before the directory's descriptor can go
        return StatusFromErrno(probe.err);
      }
      Describe(i, alias, probe, entry);
      return kOk;
    }
    if (reader_->AtEnd()) break;
    prober_.Stop(listing_fd_);  // before the buffer is read into again
    std::span<const std::string_view> names;
    const int err = reader_->Next(&names);
    if (err != 0 || names.empty()) {
      listing_ = false;
      return err != 0 ? StatusFromErrno(err) : kNoMoreFiles;
    }
    next_ = 0;
    prober_.Start(listing_fd_, *reader_);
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

std::unique_ptr<Volume> OpenHostDirVolume(const UniqueFd& at, const struct stat& st) {
  return std::make_unique<HostDirVolume>(at, st);
}

}  // namespace norvask

#include "platform/hostdir/host_dir_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
  // The place read ahead whose descriptor it took, until the listing takes
  // that place over: its probes are made through this descriptor.
  int lent = -1;
};

// How a subdirectory is opened, by the walk or ahead of it.
constexpr int kSubdirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// FNV-1a of a NUL-terminated name (FindPlace keeps its low bit set, so that
// 0 stands for none yet).
uint32_t NameHash(const char* name) {
  uint32_t hash = 2166136261u;
  for (; *name != '\0'; ++name) hash = (hash ^ static_cast<unsigned char>(*name)) * 16777619u;
  return hash;
}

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
  ~HostDirVolume() override {
    for (int place = 0; place < EntryProber::kRuns; ++place) AwaitPlace(place);
  }
  HostDirVolume(const HostDirVolume&) = delete;
  HostDirVolume& operator=(const HostDirVolume&) = delete;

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
    size_t marks = 0;  // its SubdirMarks() before this one are still to come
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
  // Reads the directory guessed for `place`: on a helper (ReadTask), or on
  // the listing's thread when `here`.
  void ReadPlace(int place, bool here);
  // Makes `guess` the directory of the empty `place`, to be read: false
  // when its name is too long.
  bool Assign(int place, const Guess& guess);
  // An empty place for a directory to read, after `wanted` (by place) in
  // the walk; -1 when there is none.
  int FreePlace(const bool* wanted);
  // Until the reading of `place`, if any, is over; one not begun is taken
  // back, and the place is empty.
  void AwaitPlace(int place);
  [[nodiscard]] bool AnyPending() const;
  // The place read ahead for the directory `name` of `parent`, or -1.
  [[nodiscard]] int FindPlace(const DirId& parent, const char* name) const;
  // Closes `fd`, or keeps it open while a reading ahead may open a
  // directory through it.
  void Bury(UniqueFd fd);
  void EmptyGraves();
  // Drops the directory read ahead in `place`, or being read there.
  void Drop(int place);
  // Drops every directory read ahead.
  void DropAhead();
  // Drops the directories read ahead from `pos` on.
  void DropAhead(int pos);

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
  // directories read ahead: readers_[i] goes with ahead_[i] and the prober's
  // run i, the listing's the one of its current run.
  DirReader readers_[EntryProber::kRuns];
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

  // The directories read ahead, each in a place of its own: its entries are
  // in the reader of that place and being probed as the prober's run of the
  // same index; the listing's own place is the prober's current run. The
  // listing guesses the walk's next directories and hands each one not read
  // yet to a helper (ReadTask), many at once; it takes a place over when
  // the walk opens that directory (device and inode) unchanged since
  // (ctime), and drops the places the walk no longer wants.
  enum : uint32_t { kEmpty = 0, kReady = 1, kUnread = 2 };  // or EntryProber::kPending, being read
  struct alignas(64) Ahead {
    std::atomic<uint32_t> state{kEmpty};
    // The guess, the listing's: the directory `name` of the parent in the
    // place's key, open as `parent_fd`.
    int parent_fd = -1;
    char name[256]{};
    // What the reading found.
    UniqueFd fd;
    DirId id{};
    timespec changed{};
  };
  Ahead ahead_[EntryProber::kRuns];
  // The guess of each place as Assign last made it (its parent, and a hash
  // of the name in the place), the listing's alone, so that looking for a
  // place reads no line a helper writes; FindPlace then checks the place's
  // state and name.
  struct PlaceKey {
    DirId parent{};
    uint32_t hash = 0;
  };
  PlaceKey keys_[EntryProber::kRuns];
  struct ReadTask final : EntryProber::Task {
    HostDirVolume* volume = nullptr;
    int place = 0;
    void Run() override { volume->ReadPlace(place, false); }
  };
  ReadTask tasks_[EntryProber::kRuns];
  // Descriptors the listing is done with while a reading ahead may still
  // open a directory through them, closed once none is under way.
  static constexpr size_t kGraves = 64;
  UniqueFd graves_[kGraves];
  size_t grave_count_ = 0;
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
  for (int place = 0; place < EntryProber::kRuns; ++place) {
    tasks_[place].volume = this;
    tasks_[place].place = place;
  }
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
  for (size_t k = depth; k < chain_.size(); ++k) {
    if (chain_[k].lent >= 0) Drop(chain_[k].lent);  // before the descriptor its helpers use goes
    Bury(std::move(chain_[k].fd));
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
  // ctime or link count would have moved): the path takes over the
  // descriptor it was read through, which spares opening it again by name
  // (the place keeps its names and its probes for the listing).
  const int place = FindPlace(parent.id, name);
  if (place >= 0) AwaitPlace(place);  // the walk lists it next: its reading is worth the wait
  Ahead* next =
      place >= 0 && ahead_[place].state.load(std::memory_order_acquire) == kReady ? &ahead_[place] : nullptr;
  if (wanted_ != nullptr && next != nullptr && next->fd.Valid() && next->id == *wanted_ &&
      fstat(next->fd.Get(), &st) == 0 && st.st_nlink > 0 && SameTime(st.st_ctim, next->changed) &&
      (searchable || faccessat(next->fd.Get(), ".", X_OK, AT_EACCESS) == 0)) {
    fd = std::move(next->fd);
  }
  const bool taken = fd.Valid();
  if (!taken) fd.Reset(openat(parent.fd.Get(), name, kSubdirFlags));
  if (!fd.Valid() || (!taken && (fstat(fd.Get(), &st) != 0 ||
                                 (!searchable && faccessat(fd.Get(), ".", X_OK, AT_EACCESS) != 0)))) {
    return StatusFromErrno(errno);
  }
  Level& level = chain_.emplace_back();
  level.fd = std::move(fd);
  level.read = taken;  // its reading ahead moved its offset
  level.lent = taken ? place : -1;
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

bool HostDirVolume::AnyPending() const {
  return std::any_of(std::begin(ahead_), std::end(ahead_), [](const Ahead& a) {
    return a.state.load(std::memory_order_relaxed) >= EntryProber::kPending;
  });
}

void HostDirVolume::AwaitPlace(int place) {
  Ahead& ahead = ahead_[place];
  if (ahead.state.load(std::memory_order_acquire) < EntryProber::kPending) return;
  // No helper has begun it: nothing was read.
  if (prober_.TakeBack(place)) {
    ahead.state.store(kEmpty, std::memory_order_relaxed);
    return;
  }
  EntryProber::AwaitSettled(ahead.state);
}

void HostDirVolume::EmptyGraves() {
  for (size_t k = 0; k < grave_count_; ++k) graves_[k].Reset();
  grave_count_ = 0;
}

void HostDirVolume::Bury(UniqueFd fd) {
  if (!fd.Valid() || !AnyPending()) return;
  if (grave_count_ == kGraves) {
    for (int place = 0; place < EntryProber::kRuns; ++place) AwaitPlace(place);
    EmptyGraves();
    return;
  }
  graves_[grave_count_++] = std::move(fd);
}

void HostDirVolume::Drop(int place) {
  Ahead& ahead = ahead_[place];
  AwaitPlace(place);
  if (ahead.state.load(std::memory_order_acquire) == kReady) {
    prober_.StopAt(place);  // before its descriptor closes
    Bury(std::move(ahead.fd));
  }
  ahead.fd.Reset();
  ahead.state.store(kEmpty, std::memory_order_relaxed);
}

void HostDirVolume::DropAhead() {
  // Only the listing empties a place, or fills it: an empty one has nothing
  // to wait for.
  for (int place = 0; place < EntryProber::kRuns; ++place) {
    if (place != prober_.Current() && ahead_[place].state.load(std::memory_order_relaxed) != kEmpty)
      Drop(place);
  }
  EmptyGraves();
}

int HostDirVolume::FindPlace(const DirId& parent, const char* name) const {
  uint32_t hash = 0;
  for (int place = 0; place < EntryProber::kRuns; ++place) {
    if (!(keys_[place].parent == parent)) continue;
    if (hash == 0) hash = NameHash(name) | 1;
    if (keys_[place].hash != hash) continue;
    const Ahead& ahead = ahead_[place];
    if (ahead.state.load(std::memory_order_relaxed) != kEmpty && place != prober_.Current() &&
        std::strcmp(ahead.name, name) == 0) {
      return place;
    }
  }
  return -1;
}

void HostDirVolume::NoteUpcoming(const DirId& self, std::string_view host_name) {
  if (upcoming_count_ == kUpcomingSlots) return;
  Upcoming& slot = upcoming_[upcoming_count_++];
  slot.parent = ancestors_.back();
  slot.self = self;
  std::memcpy(slot.name, host_name.data(), host_name.size());
  slot.name[host_name.size()] = '\0';
}

bool HostDirVolume::GuessNext(WalkGuess& walk, Guess* out) {
  // The walk lists the last plain subdirectory of a directory next; with
  // none, the newest one delivered before.
  // An entry without a type hint may be a subdirectory: no telling past it.
  while (walk.depth > 0) {
    Frame& top = walk.frames[walk.depth - 1];
    if (top.marks > 0) {
      const uint32_t mark = top.reader->SubdirMarks()[top.marks - 1];
      if ((mark & DirReader::kUnknownMark) != 0) return false;
      --top.marks;
      *out = {top.fd, top.id, top.reader->CName(mark)};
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

bool HostDirVolume::Assign(int place, const Guess& guess) {
  const size_t len = std::strlen(guess.name);
  if (len >= sizeof(Ahead::name)) return false;
  Ahead& ahead = ahead_[place];
  ahead.parent_fd = guess.parent_fd;
  std::memcpy(ahead.name, guess.name, len + 1);
  ahead.state.store(EntryProber::kPending, std::memory_order_relaxed);
  keys_[place] = {guess.parent, NameHash(guess.name) | 1};
  return true;
}

int HostDirVolume::FreePlace(const bool* wanted) {
  int unwanted = -1;
  for (int place = 0; place < EntryProber::kRuns; ++place) {
    if (place == prober_.Current()) continue;
    const uint32_t state = ahead_[place].state.load(std::memory_order_relaxed);
    if (state == kEmpty) return place;
    if (!wanted[place] && state < EntryProber::kPending) unwanted = place;
  }
  if (unwanted >= 0) Drop(unwanted);
  return unwanted;
}

void HostDirVolume::ReadPlace(int place, bool here) {
  Ahead& ahead = ahead_[place];
  DirReader& reader = readers_[place];
  prober_.StopAt(place);  // a run the listing left may still have helpers in it
  UniqueFd fd(openat(ahead.parent_fd, ahead.name, kSubdirFlags));
  struct stat st {};
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || reader.Open(fd.Get(), false) != 0 ||
      !reader.WholeInFirstBatch()) {
    EntryProber::Settle(ahead.state, kUnread);
    return;
  }
  ahead.fd = std::move(fd);
  ahead.id = {st.st_dev, st.st_ino};
  ahead.changed = st.st_ctim;
  if (here) {
    prober_.StartAhead(place, ahead.fd.Get(), reader);
  } else {
    prober_.StartAt(place, ahead.fd.Get(), reader);
  }
  EntryProber::Settle(ahead.state, kReady);
}

void HostDirVolume::ReadAhead() {
  // Only with a helper to probe them, and not in the middle of a large
  // listing: the directory open must be read whole already. A guess that
  // proves wrong costs the reading and the probes, never an entry: the
  // listing takes a directory read ahead only for the very one it opens.
  if (!prober_.Helped() || !reader_->WholeInFirstBatch()) {
    DropAhead();
    return;
  }
  WalkGuess walk;
  walk.frames[0] = {reader_, listing_fd_, chain_[current_].id, reader_->SubdirMarks().size()};
  walk.depth = 1;
  walk.upcoming = upcoming_count_;
  bool wanted[EntryProber::kRuns] = {};
  Guess unread[EntryProber::kAhead];
  int unread_count = 0;
  // The walk's order: a place, or -1 - k for unread[k].
  int order[EntryProber::kAhead];
  int order_count = 0;
  // With one helper, which has the probes to make, the listing reads each
  // directory itself as the walk's guesses come to it, as it did before the
  // helpers read them (on two CPUs handing the helper the readings too
  // costs about 4%).
  const bool read_here = prober_.Helpers() == 1;
  for (int planned = 0; planned < EntryProber::kAhead; ++planned) {
    Guess guess;
    if (!GuessNext(walk, &guess)) break;
    int place = FindPlace(guess.parent, guess.name);
    if (place < 0 && read_here && (place = FreePlace(wanted)) >= 0) {
      if (!Assign(place, guess)) {
        ahead_[place].state.store(kEmpty, std::memory_order_relaxed);
        break;
      }
      ReadPlace(place, true);
    }
    if (place < 0) {
      // To be read; taken meanwhile as having no subdirectory, as one being read is.
      order[order_count++] = -1 - unread_count;
      unread[unread_count++] = guess;
      continue;
    }
    order[order_count++] = place;
    wanted[place] = true;
    const uint32_t state = ahead_[place].state.load(std::memory_order_acquire);
    if (state == kUnread) break;  // no telling what comes after it
    if (state == kReady) {
      const DirReader& reader = readers_[place];
      walk.frames[walk.depth++] = {&reader, ahead_[place].fd.Get(), ahead_[place].id,
                                   reader.SubdirMarks().size()};
    }
  }
  // The places the walk no longer wants go; a reading under way is dropped
  // once it is done.
  for (int place = 0; place < EntryProber::kRuns; ++place) {
    if (wanted[place] || place == prober_.Current()) continue;
    const uint32_t state = ahead_[place].state.load(std::memory_order_acquire);
    if (state == kReady || state == kUnread || (state >= EntryProber::kPending && prober_.TakeBack(place))) {
      if (state >= EntryProber::kPending) ahead_[place].state.store(kEmpty, std::memory_order_relaxed);
      Drop(place);
    }
  }
  if (!AnyPending()) EmptyGraves();
  // The new readings, in the walk's order, into the places free.
  int unread_place[EntryProber::kAhead];
  std::fill(std::begin(unread_place), std::end(unread_place), -1);
  int place = 0;
  for (int k = 0; k < unread_count; ++k) {
    while (place < EntryProber::kRuns &&
           (place == prober_.Current() || ahead_[place].state.load(std::memory_order_relaxed) != kEmpty)) {
      ++place;
    }
    if (place == EntryProber::kRuns) break;
    if (!Assign(place, unread[k])) continue;
    unread_place[k] = place;
    prober_.Post(place, &tasks_[place]);  // releases what the task reads
  }
  // The helpers take the places in the walk's order: the next first.
  int places[EntryProber::kAhead];
  int place_count = 0;
  for (int k = 0; k < order_count; ++k) {
    const int at = order[k] >= 0 ? order[k] : unread_place[-1 - order[k]];
    if (at >= 0) places[place_count++] = at;
  }
  prober_.SetOrder(places, place_count);
  if (unread_count > 0) prober_.WakeForTasks();
}

DosStatus HostDirVolume::OpenDir(std::string_view dir, const DirId* id) {
  prober_.Abandon();
  listing_ = false;
  Bury(std::move(listing_own_fd_));
  if (grave_count_ > 0 && !AnyPending()) EmptyGraves();
  if (const DosStatus status = ResolveAs(dir, true, id); status != kOk) {
    DropAhead();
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
  int taken = -1;
  for (int place = 0; place < EntryProber::kRuns && taken < 0; ++place) {
    const Ahead& ahead = ahead_[place];
    if (place != prober_.Current() && ahead.state.load(std::memory_order_acquire) == kReady &&
        ahead.id == tip.id && SameTime(ahead.changed, tip.changed)) {
      taken = place;
    }
  }
  if (taken >= 0) {
    prober_.TakeOver(taken);
    reader_ = &readers_[taken];
    listing_own_fd_ = std::move(ahead_[taken].fd);  // none when the path took it
    if (tip.lent == taken) tip.lent = -1;
    ahead_[taken].state.store(kEmpty, std::memory_order_relaxed);
    early = true;
  } else {
    prober_.Stop(-1);  // before its reader is read into again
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
    DropAhead();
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

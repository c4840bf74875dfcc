// The file and clock services: drives and their current directories, paths,
// the directory search and its attribute mask, the space of a drive.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/dos.h"
#include "platform/dos/console.h"
#include "platform/dos/run_state.h"

namespace norvask::dos {

namespace {

using detail::run;
constexpr int kSearchSuffix = 4;  // the "\*.*" that a search of a directory appends to its path

detail::RunState& g = run;
detail::Channels& chan = run.chan;

Volume* DriveVolume(int index) {
  if (g.host == nullptr || index < 0 || index >= 26) return nullptr;
  return g.host->drives[index];
}

// Splits "X:\DIR\SUB" into its drive index (or -1 for none given) and the rest.
int SplitDrive(std::string_view& path) {
  if (path.size() >= 2 && path[1] == ':') {
    const char letter = UpCase(path[0]);
    path.remove_prefix(2);
    return (letter >= 'A' && letter <= 'Z') ? letter - 'A' : 26;
  }
  return -1;
}

// The common case of ResolveDir: an absolute path in its final form but for
// the case of its letters ("\UTIL\bin": no empty, "." or ".." part, no
// backslash at its end), upper-cased many characters at a time into out.
// False for any other path, out then partly written (ResolveDir writes it
// whole again). `out` must not be where rel is stored.
bool ResolveWholePath(std::string_view rel, PathString& out) {
  const size_t n = rel.size();
  if constexpr (std::endian::native != std::endian::little) return false;
  if (n < 2 || n > 253 || rel[0] != '\\' || rel[n - 1] == '\\') return false;  // "X:" + path fits 255
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr uint64_t kTops = 0x8080808080808080ULL;
  // The top bit of each byte of w that is c.
  auto bytes_of = [](uint64_t w, char c) {
    const uint64_t t = w ^ (kOnes * static_cast<uint8_t>(c));
    return ~(((t & kLow7) + kLow7) | t) & kTops;
  };
  PathString& result = out;  // the general path below writes all of it again
#if defined(__SSE2__)
  if (n >= 16) {
    // Sixteen characters a step; the last step takes the sixteen that end
    // the path, some of them seen before (they come out the same again).
    const __m128i slash = _mm_set1_epi8('\\');
    const __m128i dot = _mm_set1_epi8('.');
    unsigned carry = 0;  // 1 when the character before the block is a backslash
    auto block = [&](size_t at) {
      __m128i v;
      std::memcpy(&v, rel.data() + at, sizeof v);
      const auto slashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, slash)));
      const auto dots = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, dot)));
      // A backslash followed by another or by a dot: an empty, "." or ".." part.
      if ((((slashes << 1) | carry) & (slashes | dots)) != 0) return false;
      carry = slashes >> 15;
      // a to z as signed bytes: those from 0x80 on are below 'a'.
      const __m128i lower =
          _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('z' + 1)));
      v = _mm_sub_epi8(v, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
      std::memcpy(result.ch + at, &v, sizeof v);
      return true;
    };
    size_t at = 0;
    for (; at + 16 <= n; at += 16) {
      if (!block(at)) return false;
    }
    if (at < n) {
      carry = 0;  // the pair before the block lies in the one before
      if (!block(n - 16)) return false;
    }
    result.len = static_cast<uint8_t>(n);
    return true;
  }
#endif
  uint64_t after_last = 0;  // the top bit of byte 0 when the word before ended in a backslash
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w = 0;
    std::memcpy(&w, rel.data() + i, 8);
    const uint64_t slashes = bytes_of(w, '\\');
    // A backslash followed by another or by a dot: an empty, "." or ".." part.
    if ((((slashes << 8) | after_last) & (slashes | bytes_of(w, '.'))) != 0) return false;
    after_last = slashes >> 56;
    w = UpCase8(w);
    std::memcpy(result.ch + i, &w, 8);
  }
  bool after_slash = after_last != 0;
  for (; i < n; ++i) {
    const char c = rel[i];
    if (after_slash && (c == '\\' || c == '.')) return false;
    after_slash = c == '\\';
    result.ch[i] = UpCase(c);
  }
  result.len = static_cast<uint8_t>(n);
  return true;
}

// Resolves `rel` against `base` ("" or "\A\B") into out; false when too long.
bool ResolveDir(const PathString& base, std::string_view rel, PathString& out) {
  if (rel.size() == 1 && rel[0] == '\\') {  // the root, where the walk goes back after each directory
    out.len = 0;
    return true;
  }
  if (ResolveWholePath(rel, out)) return true;
  PathString result;
  if (rel.empty() || rel[0] != '\\') Assign(result, base.View());
  size_t i = 0;
  while (i < rel.size()) {
    while (i < rel.size() && rel[i] == '\\') ++i;
    const void* separator = i < rel.size() ? std::memchr(rel.data() + i, '\\', rel.size() - i) : nullptr;
    const size_t j = separator == nullptr
                         ? rel.size()
                         : static_cast<size_t>(static_cast<const char*>(separator) - rel.data());
    const std::string_view part = rel.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      while (result.len > 0 && result.ch[result.len - 1] != '\\') --result.len;
      if (result.len > 0) --result.len;
      continue;
    }
    if (result.len + 1 + part.size() > 253) return false;  // "X:" + path fits 255
    char* to = result.ch + result.len;
    *to++ = '\\';
    for (char c : part) *to++ = UpCase(c);
    result.len = static_cast<uint8_t>(result.len + 1 + part.size());
  }
  Assign(out, result.View());
  return true;
}

// The attribute bits of which any one keeps an entry from a search with
// `mask`: the label, and hidden, system and directory entries, each unless
// asked for. (A search of the label alone admits the label only.)
uint8_t MaskRejects(uint8_t mask) {
  const uint8_t special = kAttrHidden | kAttrSystem | kAttrDirectory;
  return static_cast<uint8_t>(((mask & kAttrVolume) == 0 ? kAttrVolume : 0) | (special & ~mask));
}

bool MaskAdmits(uint8_t attr) {
  if (g.search.mask == kAttrVolume) return (attr & kAttrVolume) != 0;
  return (attr & g.search.rejects) == 0;
}

void CloseSearch() { g.search.open = false; }

// The search state: the search's serial, its drive, then what the last entry
// found leads to when it is a subdirectory.
constexpr size_t kFoundAt = sizeof(uint32_t) + 1;
static_assert(kFoundAt + sizeof(DirId) <= sizeof DirEntry::search_state);

// A volume's answer; a volume that finds no memory for a directory ends the
// run with the service's name.
template <class Call>
DosStatus AskVolume(const char* routine, Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    RunError(kHeapOverflow, routine);
  }
}

// Stores a search serial in the record's search state.
void MarkEntry(DirEntry& entry) {
  std::memcpy(entry.search_state, &g.search.serial, sizeof g.search.serial);
  entry.search_state[4] = static_cast<uint8_t>(g.search.drive);
}

bool EntryBelongs(const DirEntry& entry) {
  uint32_t serial = 0;
  std::memcpy(&serial, entry.search_state, sizeof serial);
  return g.search.open && serial == g.search.serial;
}

}  // namespace

void FindFirst(std::string_view pattern, uint8_t mask, DirEntry& entry) {
  CloseSearch();
  std::string_view rest = pattern;
  int drive = SplitDrive(rest);
  if (drive < 0) drive = g.current_drive;
  Volume* volume = DriveVolume(drive);
  if (volume == nullptr) {
    g.search_status = DosCode(kPathNotFound);
    return;
  }
  const size_t cut = rest.rfind('\\');
  const std::string_view dir_part = cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut);
  const std::string_view file_part = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
  PathString resolved;
  std::string_view dir;
  bool current = true;  // dir is the drive's current directory
  const bool absolute = cut == 0 || (!dir_part.empty() && dir_part[0] == '\\');
  std::string_view rel = dir_part;
  if (absolute && rel.empty()) rel = "\\";
  // The walk searches the directory it has just changed to: a path that is
  // the current directory as it stands is already resolved.
  if (absolute && !rel.empty() && rel == g.dirs[drive].View()) {
    dir = g.dirs[drive].View();
  } else if (ResolveDir(g.dirs[drive], rel, resolved)) {
    dir = resolved.View();
    current = dir == g.dirs[drive].View();
  } else {
    g.search_status = DosCode(kPathNotFound);
    return;
  }
  const DirId* id = g.dir_known[drive] && current ? &g.dir_ids[drive] : nullptr;
  DosStatus status = volume->Ready();
  if (status == kOk && mask == kAttrVolume && !volume->HoldsLabel()) {
    status = AskVolume("FindFirst", [&] { return volume->CheckDir(dir, id); });
    SearchStatus = DosCode(status == kOk ? kNoMoreFiles : status);
    return;
  }
  if (status == kOk) status = AskVolume("FindFirst", [&] { return volume->OpenDir(dir, id); });
  if (status != kOk) {
    g.search_status = DosCode(status == kNoMoreFiles ? kPathNotFound : status);
    return;
  }
  detail::Search& s = g.search;
  s.open = true;
  ++s.serial;
  s.drive = drive;
  s.dir_length = 2 + static_cast<int>(dir.size());
  s.mask = mask;
  s.rejects = MaskRejects(mask);
  s.next = s.end = nullptr;
  // Only a search of every entry is made: any other file pattern finds none.
  if (file_part != "*.*" && file_part != "*" && !file_part.empty()) s.open = false;
  MarkEntry(entry);
  FindNext(entry);
}

namespace {

// The next entry of the open search once its batch is handed out: the
// volume's next batch, or nullptr with the search closed and its status set.
[[gnu::noinline]] const VolumeEntry* NextBatch() {
  detail::Search& s = g.search;
  Volume* volume = DriveVolume(s.drive);
  size_t count = 0;
  const DosStatus status =
      AskVolume("FindNext", [&] { return volume->NextEntries(s.batch, detail::Search::kBatch, &count); });
  if (status != kOk || count == 0) {
    CloseSearch();
    s.next = s.end = nullptr;
    g.search_status = DosCode(status != kOk ? status : kNoMoreFiles);
    return nullptr;
  }
  s.next = s.batch + 1;
  s.end = s.batch + std::min(count, detail::Search::kBatch);
  return s.batch;
}

// Whether the search hands out the subdirectory `found`, and with what
// attributes (*out).
[[gnu::noinline]] bool AdmitSubdirectory(const VolumeEntry& found, uint8_t* out) {
  uint8_t attr = found.attr;
  const std::string_view name = found.Name();
  const bool dots = name == "." || name == "..";
  // A subdirectory is never to be entered when its full path, with the "\*.*"
  // that a search of it appends, could not be held: the cut pattern would
  // search its parent instead (entries lost, or the walk going round). A
  // nameless one would lead back to the directory being listed.
  if (!dots &&
      (name.empty() || g.search.dir_length + 1 + static_cast<int>(name.size()) + kSearchSuffix > 255))
    attr |= kAttrSystem;
  if (!MaskAdmits(attr)) return false;
  // A plain subdirectory delivered is one to be entered: the volume says
  // whether its directory was given out before through another entry.
  if (attr == kAttrDirectory && !dots && !DriveVolume(g.search.drive)->Claim(found.dir)) {
    attr |= kAttrSystem;
    if (!MaskAdmits(attr)) return false;
  }
  *out = attr;
  return true;
}

// Hands `found` out with attributes `attr` as the search's next entry.
void Deliver(DirEntry& entry, const VolumeEntry& found, uint8_t attr) {
  // Read whole before the record is written.
  const DirId dir = found.dir;
  const uint32_t stamp = found.stamp;
  const uint64_t size = found.size;
  const uint8_t name_len = found.name_len;
  char name[sizeof found.name];
  std::memcpy(name, found.name, sizeof name);
  entry.attr = attr;
  std::memcpy(entry.search_state + kFoundAt, &dir, sizeof dir);
  entry.stamp = stamp;
  entry.size = size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
  // The name as one move of the whole field: both hold twelve characters.
  static_assert(sizeof name == sizeof entry.name.ch);
  std::memcpy(entry.name.ch, name, sizeof name);
  entry.name.len = std::min<uint8_t>(name_len, sizeof name);
  g.search_status = 0;
}

// FindNext past the entries it hands out without a call: subdirectories,
// entries the mask keeps out, the end of a batch.
[[gnu::noinline]] void FindNextEntry(DirEntry& entry) {
  detail::Search& s = g.search;
  for (;;) {
    const VolumeEntry* found = s.next;
    if (found != s.end) {
      s.next = found + 1;
    } else if ((found = NextBatch()) == nullptr) {
      return;
    }
    uint8_t attr = found->attr;
    if ((attr & kAttrDirectory) != 0) {
      if (!AdmitSubdirectory(*found, &attr)) continue;
    } else if (!MaskAdmits(attr)) {
      continue;
    }
    Deliver(entry, *found, attr);
    return;
  }
}

}  // namespace

void FindNext(DirEntry& entry) {
  if (!EntryBelongs(entry)) {
    g.search_status = DosCode(kNoMoreFiles);
    return;
  }
  // The common case: a file of the batch that the mask admits.
  detail::Search& s = g.search;
  const VolumeEntry* found = s.next;
  if (found != s.end && (found->attr & kAttrDirectory) == 0 && MaskAdmits(found->attr)) {
    s.next = found + 1;
    Deliver(entry, *found, found->attr);
    return;
  }
  FindNextEntry(entry);
}

PathString GetCurrentDir(int drive, int capacity) {
  const int index = drive == 0 ? g.current_drive : drive - 1;
  PathString full;
  Append(full, static_cast<char>('A' + std::clamp(index, 0, 25)));
  Append(full, ":\\");
  if (index >= 0 && index < 26 && g.dirs[index].len > 1) Append(full, g.dirs[index].View().substr(1));
  if (capacity < full.len) full.len = static_cast<uint8_t>(std::max(capacity, 0));
  return full;
}

DirId FoundDir(const DirEntry& entry) {
  DirId id;
  std::memcpy(&id, entry.search_state + kFoundAt, sizeof id);
  return id;
}

namespace {

void ChangeDirTo(std::string_view path, const DirId* id) {
  std::string_view rest = path;
  int drive = SplitDrive(rest);
  if (drive >= 0) {
    if (DriveVolume(drive) == nullptr) {
      detail::io_status = kInvalidDrive;
      return;
    }
    if (chan.Gathering() && drive != g.current_drive) detail::NoteDirChange(drive);
    g.current_drive = drive;  // the drive is selected even if what follows fails
  } else {
    drive = g.current_drive;
  }
  if (rest.empty()) return;
  Volume* volume = DriveVolume(drive);
  if (volume == nullptr) {
    detail::io_status = kInvalidDrive;
    return;
  }
  PathString dir;
  if (!ResolveDir(g.dirs[drive], rest, dir)) {
    detail::io_status = kPathNotFound;
    return;
  }
  DosStatus status = volume->Ready();
  if (status == kOk) status = AskVolume("ChDir", [&] { return volume->CheckDir(dir.View(), id); });
  if (status != kOk) {
    detail::io_status = status;
    return;
  }
  if (chan.Gathering()) detail::NoteDirChange(drive);
  Assign(g.dirs[drive], dir.View());
  g.dir_known[drive] = id != nullptr;
  if (id != nullptr) g.dir_ids[drive] = *id;
}

}  // namespace

void ChangeDir(std::string_view path) { ChangeDirTo(path, nullptr); }

void ChangeDir(std::string_view path, const DirId& id) { ChangeDirTo(path, &id); }

namespace {
VolumeSpace SpaceOf(int drive) {
  Volume* volume = DriveVolume(drive == 0 ? g.current_drive : drive - 1);
  if (volume == nullptr || volume->Ready() != kOk) return {};
  return volume->Space();
}
}  // namespace

int64_t DiskFree(int drive) { return SpaceOf(drive).free; }
int64_t DiskSize(int drive) { return SpaceOf(drive).total; }

ClockDate GetDate() { return g.host->clock->Date(); }
ClockTime GetTime() { return g.host->clock->Time(); }

}  // namespace norvask::dos

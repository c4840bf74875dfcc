// The DOS services on top of the devices of one Host.
#include "platform/dos.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace norvask::dos {

int SearchStatus = 0;

namespace {

using detail::kGatheredMost;
using detail::kScreenColumns;
using detail::kStatementCapacity;
using detail::PrintedStatement;
constexpr int kTailCapacity = 4096;
constexpr int kMaxWords = 512;
constexpr int kSearchSuffix = 4;  // the "\*.*" that a search of a directory appends to its path

// How a run ends: thrown by Halt, caught by RunProgram only.
struct ProgramEnd {
  int code;
};

// The one open directory search.
struct Search {
  bool open = false;
  uint32_t serial = 0;
  int drive = 0;
  int dir_length = 0;  // length of "X:" + the directory's path, for the 255 rule
  uint8_t mask = 0;
  char pattern[11] = {};  // FCB form: 8 + 3 characters, '?' matches any
  bool match_all = true;
};

// A change of directory made while printer statements were gathered, to be
// undone when one of those fails.
struct DirChange {
  int after;  // the statements gathered when it was made
  uint8_t drive;
  uint8_t current_drive;  // before the change
  uint8_t dir_length;     // the drive's directory before the change, kept in the pool
  uint32_t dir_at;
};

constexpr int kHeldScreenMost = 32 * 1024;
constexpr int kHeldRowsMost = 4096;
constexpr int kDirChangesMost = 1024;
constexpr int kDirPoolBytes = 16 * 1024;

// Printer statements gathered into one hand-over, and the screen text held
// back behind the first of them: the screen may not show what comes after a
// statement until the device has taken that statement.
struct Journal {
  char screen[kHeldScreenMost + kScreenColumns] = {};
  uint32_t row_ends[kHeldRowsMost] = {};  // where each held row ends in screen
  uint32_t given = 0;                     // held text already handed to the console
  uint32_t given_rows = 0;
  DirChange changes[kDirChangesMost] = {};
  int change_count = 0;
  char dir_pool[kDirPoolBytes + 256] = {};
  uint32_t dir_pool_used = 0;
};

struct DosState {
  const Host* host = nullptr;
  // The host's console, or the held screen while printer text is gathered.
  ConsoleDevice* screen = nullptr;
  int current_drive = 0;  // 0 is A:
  PathString dirs[26];    // each drive's current directory: "" or "\A\B"
  // The directory itself, when it was entered as the one a search found: a
  // search of that path lists it, whatever else shares its name.
  DirId dir_ids[26];
  bool dir_known[26] = {};
  Search search;
  char tail[kTailCapacity] = {};
  int word_start[kMaxWords] = {};
  int word_length[kMaxWords] = {};
  int word_count = 0;
};

DosState g;
Journal jn;
detail::Channels& chan = detail::channels;

Volume* DriveVolume(int index) {
  if (g.host == nullptr || index < 0 || index >= 26) return nullptr;
  return g.host->drives[index];
}

// Ends the run at once because the console output has gone (a closed pipe).
[[noreturn]] void ConsoleGone() { throw ProgramEnd{141}; }

void HandJournalOver();

// Keeps n characters for the screen behind the printer statements gathered,
// with a line end when asked.
void Hold(const char* text, size_t n, bool line_end) {
  std::memcpy(jn.screen + chan.held, text, n);
  chan.held += static_cast<uint32_t>(n);
  if (line_end) jn.row_ends[chan.held_rows++] = chan.held;
}

// The screen while printer statements are gathered: what it is given waits
// in the journal until the printer has taken the statements before it.
class HeldScreen final : public ConsoleDevice {
 public:
  void Clear() override {}
  bool Put(const char* text, size_t n) override {
    Hold(text, n, false);
    return true;
  }
  bool NewLine() override { return PutLine(nullptr, 0); }
  bool PutLine(const char* text, size_t n) override {
    Hold(text, n, true);
    if (chan.held >= kHeldScreenMost || chan.held_rows >= kHeldRowsMost || g.host->printer->HandOverDue())
      HandJournalOver();
    return true;
  }
  bool Flush() override { return true; }
  bool TakeBreak() override { return g.host->console->TakeBreak(); }
};

HeldScreen held_screen;

// Hands the part of the current row not yet shown to the screen.
void PutRow() {
  if (chan.column > chan.handed) {
    if (!g.screen->Put(chan.row + chan.handed, static_cast<size_t>(chan.column - chan.handed))) ConsoleGone();
    chan.handed = chan.column;
  }
}

// The cursor goes to column 1 of the next row.
void EndRow() {
  const auto rest = static_cast<size_t>(chan.column - chan.handed);
  if (!g.screen->PutLine(chan.row + chan.handed, chan.column > chan.handed ? rest : 0)) ConsoleGone();
  chan.column = 0;
  chan.handed = 0;
}

// Shows text on the screen, wrapping at column 80. The row is kept here and
// handed to the console whole, so the device sees one call a row.
void ScreenOut(const char* text, size_t n, bool line_end) {
  while (n > 0) {
    const auto room = static_cast<size_t>(kScreenColumns - chan.column);
    const size_t chunk = std::min(room, n);
    std::memcpy(chan.row + chan.column, text, chunk);
    text += chunk;
    n -= chunk;
    chan.column += static_cast<int>(chunk);
    if (chan.column == kScreenColumns) EndRow();
  }
  if (line_end) EndRow();
}

void ScreenOut(std::string_view text, bool line_end) { ScreenOut(text.data(), text.size(), line_end); }

// Hands the held screen text to the console up to `upto`, which holds `rows` row ends.
void GiveHeldScreen(uint32_t upto, uint32_t rows) {
  ConsoleDevice* console = g.host->console;
  for (; jn.given_rows < rows; ++jn.given_rows) {
    const uint32_t end = jn.row_ends[jn.given_rows];
    if (!console->PutLine(jn.screen + jn.given, end - jn.given)) ConsoleGone();
    jn.given = end;
  }
  if (upto > jn.given && !console->Put(jn.screen + jn.given, upto - jn.given)) ConsoleGone();
  jn.given = std::max(jn.given, upto);
}

// The statement that holds byte `at` of the gathered text: the first that ends
// behind it (zero-length statements before it were all taken).
int StatementAt(size_t at) {
  int lo = 0;
  int hi = chan.count - 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (chan.statements[mid].end > at) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// Before the printer waits: the screen shows every block up to the statement
// the device is taking, so that it is never behind what has been printed.
class ScreenBeforeWait final : public PrinterWatcher {
 public:
  void BeforeWait(size_t taken) override {
    PutRow();
    const PrintedStatement& s = chan.statements[StatementAt(taken)];
    GiveHeldScreen(s.ScreenEnd(), s.screen_rows);
    if (!g.host->console->Flush()) ConsoleGone();
  }
};

void EmptyJournal() {
  if (g.host != nullptr) g.screen = g.host->console;
  chan.count = 0;
  chan.room = 0;
  chan.held = chan.held_rows = jn.given = jn.given_rows = 0;
  jn.change_count = 0;
  jn.dir_pool_used = 0;
  chan.printed = 0;
}

// Hands the gathered printer text over in one Write, then the screen held
// behind it. When the device fails at statement k, the run ends as it would
// have there: the screen as it was at k, the printer with the statements
// before k only, the directories current then, the run-time stop naming k's
// I/O check. A statement with no I/O check known is handed over as it ends,
// so its failure is left pending for the check that follows it.
void HandJournalOver() {
  if (chan.count == 0) return;
  ScreenBeforeWait watcher;
  size_t taken = 0;
  const int status =
      g.host->printer->Write(chan.printer, static_cast<size_t>(chan.printed), &taken, &watcher);
  if (status == 0) {
    // The screen follows at once, so that it is behind the printer only for
    // the moment between the two writes.
    GiveHeldScreen(chan.held, chan.held_rows);
    EmptyJournal();
    if (!g.host->console->Flush()) ConsoleGone();
    return;
  }
  const int k = StatementAt(taken);
  const PrintedStatement failed = chan.statements[k];
  const uint32_t start = k == 0 ? 0 : chan.statements[k - 1].end;
  if (taken > start) g.host->printer->TakeBack(chan.printer + start, taken - start);
  PutRow();
  GiveHeldScreen(failed.ScreenEnd(), failed.screen_rows);
  chan.column = failed.column;
  chan.handed = failed.column;
  for (int i = jn.change_count - 1; i >= 0; --i) {
    const DirChange& c = jn.changes[i];
    if (c.after <= k) break;
    Assign(g.dirs[c.drive], std::string_view(jn.dir_pool + c.dir_at, c.dir_length));
    g.dir_known[c.drive] = false;
    g.current_drive = c.current_drive;
  }
  EmptyJournal();
  if (failed.routine == nullptr) {
    detail::io_status = status;
    return;
  }
  RunError(status, failed.routine);
}

void FlushConsole() {
  if (g.host == nullptr || g.host->console == nullptr) return;
  HandJournalOver();
  PutRow();
  if (!g.host->console->Flush()) ConsoleGone();
}

using detail::Spaces;

}  // namespace

char* detail::FormatAnyNumber(char* out, int64_t number, int width) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char digits[24];
  int k = 0;
  const bool negative = number < 0;
  // Work on the negative side so that the smallest value formats too; two
  // digits a step.
  int64_t v = negative ? number : -number;
  while (v <= -100) {
    const auto pair = static_cast<size_t>(-(v % 100));
    v /= 100;
    digits[k++] = kPairs[pair * 2 + 1];
    digits[k++] = kPairs[pair * 2];
  }
  if (v <= -10) {
    const auto pair = static_cast<size_t>(-v);
    digits[k++] = kPairs[pair * 2 + 1];
    digits[k++] = kPairs[pair * 2];
  } else {
    digits[k++] = static_cast<char>('0' - v);
  }
  if (negative) digits[k++] = '-';
  out = Spaces(out, width - k);
  while (k > 0) *out++ = digits[--k];
  return out;
}

namespace {

// A break noted since the last console write statement.
bool TakeBreak() {
  volatile std::sig_atomic_t* flag = chan.break_flag;
  if (flag == nullptr) return g.host->console->TakeBreak();
  if (*flag == 0) return false;
  *flag = 0;
  return true;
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

// Resolves `rel` against `base` ("" or "\A\B") into out; false when too long.
bool ResolveDir(const PathString& base, std::string_view rel, PathString& out) {
  PathString result;
  if (rel.empty() || rel[0] != '\\') result = base;
  size_t i = 0;
  while (i < rel.size()) {
    while (i < rel.size() && rel[i] == '\\') ++i;
    size_t j = i;
    while (j < rel.size() && rel[j] != '\\') ++j;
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
  out = result;
  return true;
}

// Fills an 8 + 3 FCB field from a name or pattern; '*' becomes '?' to the end.
void ToFcb(std::string_view name, char fcb[11]) {
  std::memset(fcb, ' ', 11);
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  auto put = [](std::string_view part, char* field, size_t width) {
    for (size_t k = 0; k < part.size() && k < width; ++k) {
      if (part[k] == '*') {
        std::memset(field + k, '?', width - k);
        return;
      }
      field[k] = UpCase(part[k]);
    }
  };
  put(base, fcb, 8);
  put(ext, fcb + 8, 3);
}

bool Matches(const Search& s, std::string_view name) {
  if (s.match_all) return true;
  if (!name.empty() && name[0] == '.') return false;
  char fcb[11];
  ToFcb(name, fcb);
  for (int k = 0; k < 11; ++k) {
    if (s.pattern[k] != '?' && s.pattern[k] != fcb[k]) return false;
  }
  return true;
}

bool MaskAdmits(uint8_t mask, uint8_t attr) {
  if (mask == kAttrVolume) return (attr & kAttrVolume) != 0;
  if ((attr & kAttrVolume) != 0 && (mask & kAttrVolume) == 0) return false;
  const uint8_t special = kAttrHidden | kAttrSystem | kAttrDirectory;
  return (attr & special & ~mask) == 0;
}

void CloseSearch() { g.search.open = false; }

// The search state: the search's serial, its drive, then what the last entry
// found leads to when it is a subdirectory.
constexpr size_t kFoundAt = sizeof(uint32_t) + 1;
static_assert(kFoundAt + sizeof(DirId) <= sizeof DirEntry::search_state);
// A volume's answer; a volume that finds no memory for a directory ends the
// run with the service's name.
template <class Call>
int AskVolume(const char* routine, Call call) {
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

void SplitTail(std::string_view tail) {
  const size_t n = std::min(tail.size(), static_cast<size_t>(kTailCapacity));
  if (n != 0) std::memcpy(g.tail, tail.data(), n);
  g.word_count = 0;
  size_t i = 0;
  while (i < n && g.word_count < kMaxWords) {
    while ((i < n) && static_cast<unsigned char>(g.tail[i]) <= 32) ++i;
    if (i >= n) break;
    const size_t start = i;
    while ((i < n) && static_cast<unsigned char>(g.tail[i]) > 32) ++i;
    g.word_start[g.word_count] = static_cast<int>(start);
    g.word_length[g.word_count] = static_cast<int>(i - start);
    ++g.word_count;
  }
}

}  // namespace

namespace {

// The break: "^C", a line end, exit code 255.
[[noreturn, gnu::cold]] void ActOnBreak() {
  ScreenOut("^C", true);
  Halt(255);
}

}  // namespace

void detail::FinishPrinterStatement(int n, const char* routine) {
  char* const text = chan.printer + chan.printed;
  if (chan.batch == 0) {
    if (g.host->flush_console_before_printer) FlushConsole();
    size_t taken = 0;
    const int status = g.host->printer->Write(text, static_cast<size_t>(n), &taken, nullptr);
    if (status != 0) {
      if (taken > 0) g.host->printer->TakeBack(text, taken);
      io_status = status;
    }
    return;
  }
  // The screen so far waits for the statement: the rows ended from now on
  // are held, and so is the rest of this one when it ends.
  chan.printed += n;
  if (chan.count == 0) {
    g.screen = &held_screen;
    chan.room = kGatheredMost - 2;  // the slow path takes the last and hands all over
  }
  chan.statements[chan.count++] = {static_cast<uint32_t>(chan.printed),   chan.held,
                                   static_cast<uint16_t>(chan.held_rows), static_cast<uint8_t>(chan.column),
                                   static_cast<uint8_t>(chan.handed),     routine};
  if (chan.printed >= chan.batch || chan.count == kGatheredMost || routine == nullptr) HandJournalOver();
}

void detail::CheckBreak() {
  if (TakeBreak()) ActOnBreak();
}

// Wraps the n characters laid out behind the row's text into rows of 80.
void detail::FinishScreenStatement(int n, bool line_end) {
  const int end = chan.column + n;
  if (end < kScreenColumns) {
    chan.column = end;  // the common case: the statement is already in place
  } else {
    int from = 0;  // start of the unwrapped text in chan.row
    while (end - from >= kScreenColumns) {
      if (from != 0) std::memmove(chan.row, chan.row + from, kScreenColumns);
      chan.column = kScreenColumns;
      EndRow();
      from += kScreenColumns;
    }
    const int rest = end - from;
    if (rest != 0) std::memmove(chan.row, chan.row + from, static_cast<size_t>(rest));
    chan.column = rest;
  }
  if (line_end) EndRow();
}

// --- File and clock services -------------------------------------------

void FindFirst(std::string_view pattern, uint8_t mask, DirEntry& entry) {
  CloseSearch();
  std::string_view rest = pattern;
  int drive = SplitDrive(rest);
  if (drive < 0) drive = g.current_drive;
  Volume* volume = DriveVolume(drive);
  if (volume == nullptr) {
    SearchStatus = kPathNotFound;
    return;
  }
  const size_t cut = rest.rfind('\\');
  const std::string_view dir_part = cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut);
  const std::string_view file_part = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
  PathString dir;
  const bool absolute = cut == 0 || (!dir_part.empty() && dir_part[0] == '\\');
  std::string_view rel = dir_part;
  if (absolute && rel.empty()) rel = "\\";
  if (!ResolveDir(g.dirs[drive], rel, dir)) {
    SearchStatus = kPathNotFound;
    return;
  }
  const DirId* id = g.dir_known[drive] && dir.View() == g.dirs[drive].View() ? &g.dir_ids[drive] : nullptr;
  int status = volume->Ready();
  if (status == 0 && mask == kAttrVolume && !volume->HoldsLabel()) {
    status = AskVolume("FindFirst", [&] { return volume->CheckDir(dir.View(), id); });
    SearchStatus = status == 0 ? kNoMoreFiles : status;
    return;
  }
  if (status == 0) status = AskVolume("FindFirst", [&] { return volume->OpenDir(dir.View(), id); });
  if (status != 0) {
    SearchStatus = status == kNoMoreFiles ? kPathNotFound : status;
    return;
  }
  Search& s = g.search;
  s.open = true;
  ++s.serial;
  s.drive = drive;
  s.dir_length = 2 + dir.len;
  s.mask = mask;
  s.match_all = file_part == "*.*" || file_part == "*" || file_part.empty();
  ToFcb(file_part, s.pattern);
  MarkEntry(entry);
  FindNext(entry);
}

void FindNext(DirEntry& entry) {
  if (!EntryBelongs(entry)) {
    SearchStatus = kNoMoreFiles;
    return;
  }
  Volume* volume = DriveVolume(g.search.drive);
  VolumeEntry found;
  for (;;) {
    const int status = AskVolume("FindNext", [&] { return volume->NextEntry(&found); });
    if (status != 0) {
      CloseSearch();
      SearchStatus = status;
      return;
    }
    const std::string_view name = found.Name();
    uint8_t attr = found.attr;
    // A subdirectory is never to be entered when its full path, with the "\*.*"
    // that a search of it appends, could not be held: the cut pattern would
    // search its parent instead (entries lost, or the walk going round). A
    // nameless one would lead back to the directory being listed.
    if ((attr & kAttrDirectory) != 0 && name != "." && name != ".." &&
        (name.empty() || g.search.dir_length + 1 + static_cast<int>(name.size()) + kSearchSuffix > 255)) {
      attr |= kAttrSystem;
    }
    if (!MaskAdmits(g.search.mask, attr) || !Matches(g.search, name)) continue;
    // A plain subdirectory delivered is one to be entered: the volume says
    // whether its directory was given out before through another entry.
    const bool plain_dir = attr == kAttrDirectory && name != "." && name != "..";
    if (plain_dir && !volume->Claim(found.dir)) {
      attr |= kAttrSystem;
      if (!MaskAdmits(g.search.mask, attr)) continue;
    }
    entry.attr = attr;
    std::memcpy(entry.search_state + kFoundAt, &found.dir, sizeof found.dir);
    entry.stamp = found.stamp;
    entry.size = found.size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(found.size);
    Assign(entry.name, name);
    SearchStatus = 0;
    return;
  }
}

StampFields UnpackStamp(FileStamp stamp) {
  const uint32_t date = stamp >> 16;
  const uint32_t time = stamp & 0xFFFFU;
  StampFields f{};
  f.year = static_cast<int16_t>(1980 + (date >> 9));
  f.month = static_cast<int16_t>((date >> 5) & 15U);
  f.day = static_cast<int16_t>(date & 31U);
  f.hour = static_cast<int16_t>(time >> 11);
  f.minute = static_cast<int16_t>((time >> 5) & 63U);
  f.second = static_cast<int16_t>((time & 31U) * 2);
  return f;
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

// Notes what a change of drive or directory replaces while printer statements
// are gathered (chan.count > 0), so that a failure among them can undo it.
void NoteDirChange(int drive) {
  if (jn.change_count == kDirChangesMost || jn.dir_pool_used >= kDirPoolBytes) {
    HandJournalOver();
    if (chan.count == 0) return;
  }
  const PathString& dir = g.dirs[drive];
  std::memcpy(jn.dir_pool + jn.dir_pool_used, dir.ch, dir.len);
  jn.changes[jn.change_count++] = {chan.count, static_cast<uint8_t>(drive),
                                   static_cast<uint8_t>(g.current_drive), dir.len, jn.dir_pool_used};
  jn.dir_pool_used += dir.len;
}

void ChangeDirTo(std::string_view path, const DirId* id) {
  std::string_view rest = path;
  int drive = SplitDrive(rest);
  if (drive >= 0) {
    if (DriveVolume(drive) == nullptr) {
      detail::io_status = kInvalidDrive;
      return;
    }
    if (chan.count != 0 && drive != g.current_drive) NoteDirChange(drive);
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
  int status = volume->Ready();
  if (status == 0) status = AskVolume("ChDir", [&] { return volume->CheckDir(dir.View(), id); });
  if (status != 0) {
    detail::io_status = status;
    return;
  }
  if (chan.count != 0) NoteDirChange(drive);
  g.dirs[drive] = dir;
  g.dir_known[drive] = id != nullptr;
  if (id != nullptr) g.dir_ids[drive] = *id;
}

}  // namespace

void ChangeDir(std::string_view path) { ChangeDirTo(path, nullptr); }

void ChangeDir(std::string_view path, const DirId& id) { ChangeDirTo(path, &id); }

int IoStatus() {
  const int status = detail::io_status;
  detail::io_status = 0;
  return status;
}

namespace {
VolumeSpace SpaceOf(int drive) {
  Volume* volume = DriveVolume(drive == 0 ? g.current_drive : drive - 1);
  if (volume == nullptr || volume->Ready() != 0) return {};
  return volume->Space();
}
}  // namespace

int64_t DiskFree(int drive) { return SpaceOf(drive).free; }
int64_t DiskSize(int drive) { return SpaceOf(drive).total; }

ClockDate GetDate() { return g.host->clock->Date(); }
ClockTime GetTime() { return g.host->clock->Time(); }

int ParamCount() { return g.word_count; }

ShortString<255> ParamStr(int i) {
  ShortString<255> word;
  if (i >= 1 && i <= g.word_count) {
    Assign(word, std::string_view(g.tail + g.word_start[i - 1], static_cast<size_t>(g.word_length[i - 1])));
  }
  return word;
}

// --- Console, sound and printer ----------------------------------------

namespace detail {

int io_status = 0;
Channels channels;

void StopOnPending(const char* routine) {
  const int code = io_status;
  io_status = 0;
  RunError(code, routine);
}

}  // namespace detail

void ClearScreen() {
  HandJournalOver();
  PutRow();  // what was written before still reaches a stream standing in
  g.host->console->Clear();
  chan.column = 0;
  chan.handed = 0;
}

void Sound(int hz) {
  FlushConsole();
  g.host->speaker->Sound(hz);
}

void NoSound() { g.host->speaker->NoSound(); }

void Delay(int ms) {
  FlushConsole();
  g.host->speaker->Delay(ms);
}

void Halt(int code) {
  FlushConsole();
  throw ProgramEnd{code};
}

void RunError(int code, const char* routine) {
  char digits[4] = {static_cast<char>('0' + code / 100 % 10), static_cast<char>('0' + code / 10 % 10),
                    static_cast<char>('0' + code % 10), 0};
  ScreenOut("Runtime error ", false);
  ScreenOut(digits, false);
  ScreenOut(" at ", false);
  ScreenOut(routine, false);
  ScreenOut(".", true);
  Halt(code);
}

// --- The run -----------------------------------------------------------

int RunProgram(const Host& host, void (*program)()) {
  g.host = &host;
  g.screen = host.console;
  g.current_drive = std::clamp(host.start_drive, 0, 25);
  for (PathString& dir : g.dirs) dir.len = 0;
  for (bool& known : g.dir_known) known = false;
  detail::io_status = 0;
  chan.column = 0;
  chan.break_flag = host.break_flag;
  chan.handed = 0;
  EmptyJournal();
  chan.batch = static_cast<int>(std::min(host.printer_batch, static_cast<size_t>(detail::kPrinterBatchMost)));
  g.search = Search{};
  SearchStatus = 0;
  SplitTail(host.command_tail);
  int code = 0;
  try {
    program();
    Halt(0);
  } catch (const ProgramEnd& end) {
    code = end.code;
  } catch (const std::bad_alloc&) {
    try {
      RunError(kHeapOverflow, "Main");
    } catch (const ProgramEnd& end) {
      code = end.code;
    }
  }
  try {
    FlushConsole();
  } catch (const ProgramEnd&) {
    // the console has gone; the code stands
  }
  EmptyJournal();
  g.search.open = false;
  g.host = nullptr;
  return code;
}

int CurrentDrive() { return g.current_drive + 1; }

}  // namespace norvask::dos

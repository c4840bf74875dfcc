// The DOS services on top of the devices of one Host.
#include "platform/dos.h"

#include <algorithm>
#include <cstring>

namespace norvask::dos {

int SearchStatus = 0;

namespace {

using detail::kScreenColumns;
using detail::kStatementCapacity;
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

struct DosState {
  const Host* host = nullptr;
  int current_drive = 0;  // 0 is A:
  PathString dirs[26];    // each drive's current directory: "" or "\A\B"
  int handed = 0;         // characters of the screen row already handed to the console
  Search search;
  char tail[kTailCapacity] = {};
  int word_start[kMaxWords] = {};
  int word_length[kMaxWords] = {};
  int word_count = 0;
};

DosState g;
detail::Channels& chan = detail::channels;

Volume* DriveVolume(int index) {
  if (g.host == nullptr || index < 0 || index >= 26) return nullptr;
  return g.host->drives[index];
}

// Ends the run at once because the console output has gone (a closed pipe).
[[noreturn]] void ConsoleGone() { throw ProgramEnd{141}; }

// Hands the part of the current row not yet shown to the console.
void PutRow() {
  if (chan.column > g.handed) {
    if (!g.host->console->Put(chan.row + g.handed, static_cast<size_t>(chan.column - g.handed)))
      ConsoleGone();
    g.handed = chan.column;
  }
}

// The cursor goes to column 1 of the next row.
void EndRow() {
  const auto rest = static_cast<size_t>(chan.column - g.handed);
  if (!g.host->console->PutLine(chan.row + g.handed, chan.column > g.handed ? rest : 0)) ConsoleGone();
  chan.column = 0;
  g.handed = 0;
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

void FlushConsole() {
  if (g.host == nullptr || g.host->console == nullptr) return;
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

void detail::FinishPrinterStatement(int n, bool line_end) {
  if (line_end) {
    if (n + 2 > kStatementCapacity) n = kStatementCapacity - 2;
    chan.statement[n++] = '\r';
    chan.statement[n++] = '\n';
  }
  if (g.host->flush_console_before_printer) FlushConsole();
  const int status = g.host->printer->Write(chan.statement, static_cast<size_t>(n));
  if (status != 0) io_status = status;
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
  int status = volume->Ready();
  if (status == 0 && mask == kAttrVolume && !volume->HoldsLabel()) {
    status = volume->CheckDir(dir.View());
    SearchStatus = status == 0 ? kNoMoreFiles : status;
    return;
  }
  if (status == 0) status = volume->OpenDir(dir.View());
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
    const int status = volume->NextEntry(&found);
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
    entry.attr = attr;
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

void ChangeDir(std::string_view path) {
  std::string_view rest = path;
  int drive = SplitDrive(rest);
  if (drive >= 0) {
    if (DriveVolume(drive) == nullptr) {
      detail::io_status = kInvalidDrive;
      return;
    }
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
  if (status == 0) status = volume->CheckDir(dir.View());
  if (status != 0) {
    detail::io_status = status;
    return;
  }
  g.dirs[drive] = dir;
}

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
  PutRow();  // what was written before still reaches a stream standing in
  g.host->console->Clear();
  chan.column = 0;
  g.handed = 0;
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
  g.current_drive = std::clamp(host.start_drive, 0, 25);
  for (PathString& dir : g.dirs) dir.len = 0;
  detail::io_status = 0;
  chan.column = 0;
  chan.break_flag = host.break_flag;
  g.handed = 0;
  g.search = Search{};
  SearchStatus = 0;
  SplitTail(host.command_tail);
  int code = 0;
  try {
    program();
    Halt(0);
  } catch (const ProgramEnd& end) {
    code = end.code;
  }
  try {
    FlushConsole();
  } catch (const ProgramEnd&) {
    // the console has gone; the code stands
  }
  g.search.open = false;
  g.host = nullptr;
  return code;
}

int CurrentDrive() { return g.current_drive + 1; }

}  // namespace norvask::dos

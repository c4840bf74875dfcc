/*
 * Stands in for the devices of a machine, so that a whole program run can be checked in memory.
 * The volume is a table of directory nodes that refer to one another by index, with node 0 the
 * root; tests fill it first, and OpenDir and NextEntry then list it. The screen keeps both the raw
 * output and the visible grid, and the printer keeps each write apart, with the amount of screen
 * output before it. TestHost owns the devices, hands them to the run as a Host and links printer
 * and speaker to the screen while it lasts.
 */
#include "support/memory_devices.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/run_listing.h"
#include "platform/dos.h"

namespace norvask::testing {

// Packs a date and time in the DOS form, date in the high half, so later stamps are larger
// numbers. Years count from 1980 and seconds in twos, so odd seconds round down: 1994-03-15
// 12:30:10 gives 0x1C6F63C5.
uint32_t Stamp(int year, int month, int day, int hour, int minute, int second) {
  const auto date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const auto time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

// --- MemoryVolume --------------------------------------------------------

namespace {

// Turns a walk that would never end into a test failure. The count covers all opens of one volume,
// failed ones too.
constexpr int kMaxOpens = 20000;

bool SameName(std::string_view a, std::string_view b) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

}  // namespace

MemoryVolume::MemoryVolume() { nodes_.emplace_back(); }

// Follows the path by name from the root, taking the first match at each level, and gives -1 where
// a part is missing. `chain`, if given, receives the nodes passed, root first and result last.
int MemoryVolume::Find(std::string_view dir, std::vector<int>* chain) const {
  int node = 0;
  if (chain != nullptr) chain->assign(1, 0);
  size_t i = 0;
  std::string_view part;
  while (NextPathName(dir, &i, &part)) {
    int next = -1;
    for (const Entry& e : nodes_[static_cast<size_t>(node)].entries) {
      if (e.child >= 0 && SameName(e.name, part) && part != "." && part != "..") {
        next = e.child;
        break;
      }
    }
    if (next < 0) return -1;
    node = next;
    if (chain != nullptr) chain->push_back(node);
  }
  return node;
}

// A missing directory is recorded as a test failure, and the root stands in for it so that the
// caller still has a valid index.
int MemoryVolume::FindOrDie(std::string_view dir) const {
  const int node = Find(dir, nullptr);
  if (node < 0) ADD_FAILURE() << "test volume has no directory " << dir;
  return node < 0 ? 0 : node;
}

MemoryVolume& MemoryVolume::File(std::string_view dir, std::string_view name, uint64_t size, uint32_t stamp,
                                 uint8_t attr) {
  // The child index -1 marks an entry that leads to no directory.
  nodes_[static_cast<size_t>(FindOrDie(dir))].entries.push_back({attr, stamp, size, std::string(name), -1});
  return *this;
}

MemoryVolume& MemoryVolume::Dir(std::string_view dir, std::string_view name, uint8_t attr, bool dots,
                                uint32_t stamp) {
  const int parent = FindOrDie(dir);
  const int child = static_cast<int>(nodes_.size());
  nodes_.emplace_back();
  nodes_.back().parent = parent;
  if (dots) {
    nodes_.back().entries.push_back({kAttrDirectory, stamp, 0, ".", child});
    nodes_.back().entries.push_back({kAttrDirectory, stamp, 0, "..", parent});
  }
  nodes_[static_cast<size_t>(parent)].entries.push_back({attr, stamp, 0, std::string(name), child});
  return *this;
}

// Adds a second entry for an existing node, whose own parent stays as it was. With an ancestor as
// the target, this makes a loop.
MemoryVolume& MemoryVolume::Link(std::string_view dir, std::string_view name, std::string_view target) {
  const int node = FindOrDie(target);
  nodes_[static_cast<size_t>(FindOrDie(dir))].entries.push_back(
      {kAttrDirectory, 0, 0, std::string(name), node});
  return *this;
}

MemoryVolume& MemoryVolume::Label(std::string_view name) {
  nodes_[0].entries.push_back({kAttrVolume | kAttrArchive, 0, 0, std::string(name), -1});
  return *this;
}

DosStatus MemoryVolume::Ready() {
  calls_.emplace_back("Ready");
  return kOk;
}

// Without an id the path decides; with one, the node index in `id->first` decides and the path
// only supplies the ancestors. The chain thus follows the route taken, through links too, as long
// as the names still lead somewhere.
int MemoryVolume::Locate(std::string_view dir, const DirId* id, std::vector<int>* chain) const {
  if (id == nullptr) return Find(dir, chain);
  if (id->first >= nodes_.size()) return -1;
  const int node = static_cast<int>(id->first);
  std::vector<int> path;
  if (Find(dir, &path) < 0) {
    // Not where its path leads by name: its ancestors by its parents.
    path.clear();
    for (int up = nodes_[id->first].parent; up >= 0; up = nodes_[static_cast<size_t>(up)].parent)
      path.insert(path.begin(), up);
    path.push_back(node);
  }
  // Names may be duplicated and Find takes the first, so the last step is replaced by the node the
  // id means.
  path.back() = node;
  if (chain != nullptr) *chain = path;
  return node;
}

DosStatus MemoryVolume::CheckDir(std::string_view dir, const DirId* id) {
  calls_.push_back("CheckDir " + std::string(dir));
  return Locate(dir, id, nullptr) < 0 ? kPathNotFound : kOk;
}

DosStatus MemoryVolume::OpenDir(std::string_view dir, const DirId* id) {
  calls_.push_back("OpenDir " + std::string(dir));
  open_node_ = -1;
  if (++opens_ > kMaxOpens) {
    // Reported on the first open over the limit only; the later ones just fail.
    if (opens_ == kMaxOpens + 1) ADD_FAILURE() << "the walk goes round: " << dir << " opened again and again";
    return kNotReady;
  }
  const int node = Locate(dir, id, &open_chain_);
  if (node < 0) return kPathNotFound;
  open_node_ = node;
  next_ = 0;
  return kOk;
}

DosStatus MemoryVolume::NextEntry(VolumeEntry* entry) {
  if (open_node_ < 0) return kNoMoreFiles;
  const Node& node = nodes_[static_cast<size_t>(open_node_)];
  // The size is read anew on each call, so entries added during a listing are still delivered.
  if (next_ >= node.entries.size()) {
    open_node_ = -1;
    return kNoMoreFiles;
  }
  const Entry& e = node.entries[next_++];
  entry->attr = e.attr;
  entry->stamp = e.stamp;
  entry->size = e.size;
  entry->name_len = static_cast<uint8_t>(std::min<size_t>(e.name.size(), sizeof entry->name));
  std::copy_n(e.name.data(), entry->name_len, entry->name);
  // The id is the node index that Locate takes back. Entries without a directory carry 0, the same
  // number as the root, so it means something for directories only.
  entry->dir = {e.child >= 0 ? static_cast<uint64_t>(e.child) : 0, 0};
  // An entry that leads back to a directory on the open route gets the system attribute: inside
  // "\A", a link to "\A" finds its node in the chain. "." and ".." are left out, since they lead
  // back by nature.
  if (e.child >= 0 && e.name != "." && e.name != "..") {
    for (int ancestor : open_chain_) {
      if (ancestor == e.child) entry->attr |= kAttrSystem;
    }
  }
  return kOk;
}

VolumeSpace MemoryVolume::Space() {
  calls_.emplace_back("Space");
  return space_;
}

// --- VirtualScreen -------------------------------------------------------

VirtualScreen::VirtualScreen() : grid_(25, std::string(80, ' ')) {}

std::vector<std::string> VirtualScreen::Rows() const {
  std::vector<std::string> rows;
  // For a blank row the search gives npos, and npos + 1 wraps to 0, so the row comes out empty.
  for (const std::string& row : grid_) rows.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
  return rows;
}

void VirtualScreen::Clear() {
  for (std::string& row : grid_) row.assign(80, ' ');
  row_ = col_ = 0;
  // The raw output is kept across a clear; only the place where it happened is noted.
  clear_at_ = raw_.size();
  ++clears_;
}

bool VirtualScreen::Put(const char* text, size_t n) {
  // A text that would pass the limit is refused whole, leaving the grid and raw output as they
  // were.
  if (raw_.size() + n > gone_after_) return false;
  raw_.append(text, n);
  for (size_t i = 0; i < n; ++i) {
    if (col_ == 80) NewLine();
    grid_[static_cast<size_t>(row_)][static_cast<size_t>(col_++)] = text[i];
  }
  return true;
}

bool VirtualScreen::NewLine() {
  if (raw_.size() + 2 > gone_after_) return false;
  raw_ += "\r\n";
  col_ = 0;
  // Past the 25th row the grid scrolls: the top row goes, a blank one is added and the cursor
  // stays on the last.
  if (++row_ == 25) {
    grid_.erase(grid_.begin());
    grid_.emplace_back(80, ' ');
    row_ = 24;
  }
  return true;
}

bool VirtualScreen::Flush() {
  ++flushes_;
  // Stricter than Put: with a limit of 100, a Put that brings the output to exactly 100 bytes
  // succeeds, but the Flush after it fails.
  return raw_.size() < gone_after_;
}

// True on one call only, the one whose number is `break_at_`.
bool VirtualScreen::TakeBreak() { return ++statements_ == break_at_; }

// --- RecordingPrinter ----------------------------------------------------

std::string RecordingPrinter::text() const {
  std::string all;
  for (const std::string& s : statements_) all += s;
  return all;
}

DosStatus RecordingPrinter::Write(const char* data, size_t n, size_t* taken, PrinterWatcher* watcher) {
  ++calls_;
  *taken = 0;
  if (fail_on_ > 0 && calls_ >= fail_on_) return fail_status_;
  // The comparison keeps the unsigned difference from wrapping. With a limit of 100 and 90 bytes
  // printed, a write of 20 takes 10 and returns the failure status.
  const size_t room = fail_at_byte_ > bytes_ ? fail_at_byte_ - bytes_ : 0;
  const size_t take = std::min(n, room);
  const auto record = [&](const char* text, size_t count) {
    statements_.emplace_back(text, count);
    shown_before_.push_back(watch == nullptr ? 0 : watch->raw().size());
    bytes_ += count;
    *taken += count;
  };
  size_t before_wait = 0;
  // A wait inside this write splits it in two: with 10 bytes printed, a wait at 15 and 20 to take,
  // 5 are recorded, the watcher is told 5, and the other 15 follow as a statement of their own.
  if (watcher != nullptr && wait_at_byte_ >= bytes_ && wait_at_byte_ < bytes_ + take) {
    // What came before the wait has arrived, whatever happens during it.
    before_wait = wait_at_byte_ - bytes_;
    if (before_wait > 0) record(data, before_wait);
    watcher->BeforeWait(before_wait);
    shown_at_wait_ = watch == nullptr ? 0 : watch->raw().size();
  }
  record(data + before_wait, take - before_wait);
  return take == n ? kOk : fail_status_;
}

// Removes the last `n` bytes across statement borders: 3 taken from "ABC", "DE" leave "AB".
// `shown_before_` is popped along to keep one element per statement. `n` must not exceed the bytes
// printed.
void RecordingPrinter::TakeBack(const char* /*text*/, size_t n) {
  bytes_ -= n;
  while (n > 0 && !statements_.empty()) {
    std::string& last = statements_.back();
    const size_t cut = std::min(n, last.size());
    last.resize(last.size() - cut);
    n -= cut;
    if (last.empty()) {
      statements_.pop_back();
      shown_before_.pop_back();
    }
  }
}

// --- TestHost ------------------------------------------------------------

TestHost::TestHost() { Drive('C'); }

// Creates the drive if needed and wraps it once, so later calls add faults to the same wrapper.
// Letters must be 'A' to 'Z', as they index the arrays directly.
FaultyVolume& TestHost::Faults(char letter) {
  auto& slot = faults[letter - 'A'];
  if (!slot) slot = std::make_unique<FaultyVolume>(Drive(letter));
  return *slot;
}

MemoryVolume& TestHost::Drive(char letter) {
  auto& slot = volumes[letter - 'A'];
  if (!slot) slot = std::make_unique<MemoryVolume>();
  return *slot;
}

int TestHost::Run(std::string_view args) {
  if (start_paths.empty()) return RunProgram(&RunListing, args);
  return RunBody(&RunListing, args);
}

int TestHost::RunBody(const std::function<void()>& body, std::string_view args) {
  // The changes of directory run inside the program, ahead of the body, so they act on the drives
  // of this run. A failed one is recorded, and the body runs all the same.
  return RunProgram(
      [this, &body] {
        for (const std::string& path : start_paths) {
          dos::ChangeDir(path);
          if (dos::IoStatus() != 0) ADD_FAILURE() << "cannot start in " << path;
        }
        body();
      },
      args);
}

int TestHost::RunProgram(const std::function<void()>& program, std::string_view args) {
  Host host;
  for (int i = 0; i < 26; ++i) {
    // A mounted volume goes before the fault wrapper, and the wrapper before the plain volume it
    // covers. A letter with none of them gets null.
    if (mounted[i] != nullptr) {
      host.drives[i] = mounted[i];
    } else {
      host.drives[i] = faults[i] != nullptr ? static_cast<Volume*>(faults[i].get()) : volumes[i].get();
    }
  }
  host.start_drive = start_drive;
  host.console = &screen;
  host.printer = &printer;
  host.clock = &clock;
  host.speaker = &speaker;
  host.command_tail = args;
  host.printer_batch = printer_batch;
  host.break_flag = break_flag;
  // The links to the screen hold for this run only; without one, the printer records 0 as the
  // screen output.
  speaker.watch = &screen;
  printer.watch = &screen;
  const int code = dos::RunProgram(host, program);
  speaker.watch = nullptr;
  printer.watch = nullptr;
  return code;
}

// Turns the drive letter at the start of the current path into a number, A as 1 and C as 3.
int CurrentDrive() { return dos::GetCurrentDir(0, 1).ch[0] - 'A' + 1; }

}  // namespace norvask::testing

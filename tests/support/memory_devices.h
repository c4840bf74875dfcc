// In-memory devices for running whole listings in the test process: a volume
// whose entries come in any order with any attribute, stamp and size, a
// virtual 80x25 screen, a printer that fails on a chosen statement, a fixed
// clock, a recorded speaker. Each keeps a record of what was done to it.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices.h"
#include "support/faulty_volume.h"

namespace norvask::testing {

// Packs a FAT date and time.
uint32_t Stamp(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// A tree of directories held in memory, each listing its entries in the order
// added; faults come from a FaultyVolume put over it (TestHost::Faults). Names are found without regard to
// the case of a to z, as on a FAT disk whose names were written in lower case.
class MemoryVolume : public Volume {
 public:
  MemoryVolume();

  // Adds a file (or any non-directory entry) to directory `dir` ("" or "\A\B").
  MemoryVolume& File(std::string_view dir, std::string_view name, uint64_t size = 0, uint32_t stamp = 0,
                     uint8_t attr = kAttrArchive);
  // Adds a subdirectory with its own "." and ".." (unless dots is false).
  MemoryVolume& Dir(std::string_view dir, std::string_view name, uint8_t attr = kAttrDirectory,
                    bool dots = true, uint32_t stamp = 0);
  // Adds an entry that leads to the existing directory `target` (a loop or a bind mount).
  MemoryVolume& Link(std::string_view dir, std::string_view name, std::string_view target);
  // Adds a volume label entry to the root.
  MemoryVolume& Label(std::string_view name);

  void SetSpace(int64_t free, int64_t total) { space_ = {free, total}; }
  // What HoldsLabel() answers (a volume that never has a label, as a host directory).
  void SetHoldsLabel(bool holds) { holds_label_ = holds; }
  // One line per call: "Ready", "CheckDir \A", "OpenDir \A", "Space".
  const std::vector<std::string>& calls() const { return calls_; }

  DosStatus Ready() override;
  DosStatus CheckDir(std::string_view dir, const DirId* id = nullptr) override;
  DosStatus OpenDir(std::string_view dir, const DirId* id = nullptr) override;
  DosStatus NextEntry(VolumeEntry* entry) override;
  VolumeSpace Space() override;
  [[nodiscard]] bool HoldsLabel() const override { return holds_label_; }

 private:
  struct Entry {
    uint8_t attr;
    uint32_t stamp;
    uint64_t size;
    std::string name;
    int child;  // node index of a directory entry, -1 otherwise
  };
  struct Node {
    std::vector<Entry> entries;
    int parent = -1;
  };

  int Find(std::string_view dir, std::vector<int>* chain) const;
  // The directory `id`, or with none the one `dir` leads to by name.
  int Locate(std::string_view dir, const DirId* id, std::vector<int>* chain) const;
  int FindOrDie(std::string_view dir) const;

  std::vector<Node> nodes_;
  std::vector<std::string> calls_;
  VolumeSpace space_{1048576, 2097152};
  bool holds_label_ = true;
  // The open listing.
  int open_node_ = -1;
  size_t next_ = 0;
  std::vector<int> open_chain_;
  int opens_ = 0;  // a run that opens far more directories than any test holds is going round
};

// An 80x25 text screen that wraps and scrolls as the console does, and keeps
// the raw stream of everything shown.
class VirtualScreen : public ConsoleDevice {
 public:
  VirtualScreen();

  // The 25 rows, trailing blanks removed.
  std::vector<std::string> Rows() const;
  // Everything shown since the run began: text, "\r\n" for each new row.
  const std::string& raw() const { return raw_; }
  // The raw stream since the last Clear.
  std::string SinceClear() const { return raw_.substr(clear_at_); }
  int clears() const { return clears_; }
  int flushes() const { return flushes_; }
  // A break arrives before console write statement number n (1-based).
  void BreakBeforeWrite(int n) { break_at_ = n; }
  // The output goes for good once `bytes` have been shown: from then on
  // nothing more is shown and every call reports it.
  void GoneAfter(size_t bytes) { gone_after_ = bytes; }

  void Clear() override;
  bool Put(const char* text, size_t n) override;
  bool NewLine() override;
  bool Flush() override;
  bool TakeBreak() override;

 private:
  std::vector<std::string> grid_;
  int row_ = 0, col_ = 0;
  std::string raw_;
  size_t clear_at_ = 0;
  int clears_ = 0;
  int flushes_ = 0;
  int statements_ = 0;
  int break_at_ = -1;
  size_t gone_after_ = SIZE_MAX;
};

// Records every Write (a statement when the host hands each over as it ends);
// fails from Write number n (1-based) on with a status, or once `byte` bytes
// have arrived. Text taken back is cut off the record, as off a file.
class RecordingPrinter : public PrinterDevice {
 public:
  void FailOn(int n, DosStatus status) {
    fail_on_ = n;
    fail_status_ = status;
  }
  void FailAtByte(size_t byte, DosStatus status) {
    fail_at_byte_ = byte;
    fail_status_ = status;
  }
  // Once `byte` bytes have arrived, waits (tells the watcher) before taking more.
  void WaitAtByte(size_t byte) { wait_at_byte_ = byte; }
  // Asks for each row's text to be handed over as it ends, as a printer does
  // whose last write was a while ago.
  void AlwaysDue() { always_due_ = true; }
  // How many bytes the watched screen had shown after that wait was told.
  size_t shown_at_wait() const { return shown_at_wait_; }
  const std::vector<std::string>& statements() const { return statements_; }
  // For each statement received, how many bytes the watched screen had shown
  // by then (TestHost watches its own screen during a run).
  const std::vector<size_t>& shown_before() const { return shown_before_; }
  const VirtualScreen* watch = nullptr;
  // All statements joined.
  std::string text() const;
  DosStatus Write(const char* data, size_t n, size_t* taken, PrinterWatcher* watcher) override;
  void TakeBack(const char* text, size_t n) override;
  bool HandOverDue() override { return always_due_; }

 private:
  std::vector<std::string> statements_;
  size_t bytes_ = 0;
  size_t fail_at_byte_ = SIZE_MAX;
  size_t wait_at_byte_ = SIZE_MAX;
  size_t shown_at_wait_ = 0;
  std::vector<size_t> shown_before_;
  int calls_ = 0;
  int fail_on_ = -1;
  DosStatus fail_status_ = kOk;
  bool always_due_ = false;
};

class FixedClock : public ClockDevice {
 public:
  ClockDate date{1990, 12, 21, 5};
  ClockTime time{9, 5, 7, 0};
  int reads = 0;
  std::string order;  // "T" for each reading of the time, "D" of the date
  ClockDate Date() override {
    ++reads;
    order += 'D';
    return date;
  }
  ClockTime Time() override {
    ++reads;
    order += 'T';
    return time;
  }
};

class RecordingSpeaker : public SpeakerDevice {
 public:
  std::vector<std::string> events;  // "Sound 220", "Delay 50", "NoSound"
  // For each event, how many bytes the watched screen had shown by then
  // (TestHost watches its own screen during a run).
  std::vector<size_t> shown_before;
  const VirtualScreen* watch = nullptr;
  void Sound(int hz) override { Note("Sound " + std::to_string(hz)); }
  void NoSound() override { Note("NoSound"); }
  void Delay(int ms) override { Note("Delay " + std::to_string(ms)); }

 private:
  void Note(std::string event) {
    events.push_back(std::move(event));
    shown_before.push_back(watch == nullptr ? 0 : watch->raw().size());
  }
};

// A whole host for one run: drive C is a MemoryVolume, others on demand.
struct TestHost {
  std::unique_ptr<MemoryVolume> volumes[26];
  std::unique_ptr<FaultyVolume> faults[26];  // over volumes[i] when made
  Volume* mounted[26] = {};                  // a test's own volume, in place of both
  VirtualScreen screen;
  RecordingPrinter printer;
  FixedClock clock;
  RecordingSpeaker speaker;
  int start_drive = 2;
  // The printer text the host gathers before one Write; 0 hands each
  // statement over as it ends, so that the printer records statements.
  size_t printer_batch = 0;
  // Where breaks are noted (dos::BreakNote(), say); nullptr: the screen is
  // asked at every console statement.
  volatile std::sig_atomic_t* break_flag = nullptr;
  // Changed to, in order, before the program starts (say {"D:\\SUB", "C:\\WORK"}),
  // so that the run begins with those drives and directories current.
  std::vector<std::string> start_paths;

  TestHost();
  // The volume of drive `letter`, made on first use.
  MemoryVolume& Drive(char letter);
  // The faults over drive `letter` (made, with its volume, on first use).
  FaultyVolume& Faults(char letter);
  // Makes `volume` (a FAT image, a disc) drive `letter` for the runs to come.
  void Mount(char letter, Volume& volume) { mounted[letter - 'A'] = &volume; }
  // Takes drive `letter` away: it names no drive.
  void RemoveDrive(char letter) {
    faults[letter - 'A'].reset();
    volumes[letter - 'A'].reset();
  }
  // Runs the listing program with the command tail `args`; gives the exit code.
  int Run(std::string_view args = "");
  // Runs any program on this host.
  int RunProgram(const std::function<void()>& program, std::string_view args = "");
  // Runs `body` as the program (after start_paths); gives the exit code.
  int RunBody(const std::function<void()>& body, std::string_view args = "");
};

// The current drive, 1 for A:, during a run or as the last run left it.
int CurrentDrive();

}  // namespace norvask::testing

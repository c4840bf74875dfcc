// The devices behind the DOS services: one small interface each. The DOS layer
// (dos.h) holds the DOS rules; a device only answers for its own medium.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace norvask {

// Attribute bits of a directory entry.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

// A DOS status: what a device or a DOS service answers, kOk when it did what
// was asked, else the DOS code of the failure. A type of its own, so that a
// status cannot be mixed with an errno, a count or -1; DosCode gives the
// number a run ends with. The codes are named in this namespace as well
// (kNotReady, not only DosStatus::kNotReady).
enum class DosStatus : uint16_t {
  kOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kAccessDenied = 5,
  kInvalidDrive = 15,
  kNoMoreFiles = 18,
  kNotReady = 152,
  kOutOfPaper = 159,
  kWriteFault = 160,
  kGeneralFailure = 162,
};
using enum DosStatus;

// The number of a status: what IOResult reads and a run-time error shows.
constexpr int DosCode(DosStatus status) { return static_cast<int>(status); }

// One directory of a volume whatever its name and path, as the volume knows it
// (on a FAT volume its first cluster, on the host its device and inode). Only
// the volume that made it reads it.
struct DirId {
  uint64_t first = 0;
  uint64_t second = 0;

  friend bool operator==(const DirId&, const DirId&) = default;
};

// One directory entry as a volume delivers it.
struct VolumeEntry {
  uint8_t attr = 0;
  uint32_t stamp = 0;  // FAT packing: high word the date, low word the time
  uint64_t size = 0;   // true size in bytes
  uint8_t name_len = 0;
  char name[12] = {};  // 8.3 form with the dot; only DOS name characters (code page 437)
  DirId dir;           // a subdirectory: the very directory it leads to

  [[nodiscard]] std::string_view Name() const { return {name, name_len}; }
};

// Free and total bytes of a volume; both -1 when the volume cannot say.
struct VolumeSpace {
  int64_t free = -1;
  int64_t total = -1;
};

// The next name of a volume path ("\UTIL\BIN") from *pos on, passing over
// backslashes; false, with *pos at the end, when no name is left.
inline bool NextPathName(std::string_view path, size_t* pos, std::string_view* name) {
  size_t i = *pos;
  while (i < path.size() && path[i] == '\\') ++i;
  if (i == path.size()) {
    *pos = i;
    return false;
  }
  size_t j = path.find('\\', i);
  if (j == std::string_view::npos) j = path.size();
  *name = path.substr(i, j - i);
  *pos = j;
  return true;
}

// The file system of one drive. Directories are named by their path from the
// root: "" is the root, "\UTIL\BIN" a subdirectory, each name an upper-case
// 8.3 name as the volume's own listing delivers it. A volume never writes.
// One listing is open at a time; OpenDir replaces any listing still open.
class Volume {
 public:
  virtual ~Volume() = default;

  // kOk when the medium can be read now; kNotReady (or another status) otherwise.
  virtual DosStatus Ready() = 0;

  // kOk when `dir` names a directory that can be entered; kPathNotFound,
  // kAccessDenied or kNotReady otherwise. Given `id` (from the entry that
  // led to it), the directory is that one, whatever else shares its name:
  // kPathNotFound when the volume can no longer find it there.
  virtual DosStatus CheckDir(std::string_view dir, const DirId* id = nullptr) = 0;

  // Starts the listing of `dir` in on-disk order: kOk, or the status of CheckDir.
  virtual DosStatus OpenDir(std::string_view dir, const DirId* id = nullptr) = 0;

  // The next entry of the open listing: kOk with *entry filled, kNoMoreFiles when
  // none is left (also with no listing open), another status when the medium
  // failed (the listing is then over). A subdirectory that is the listed
  // directory itself or one of its ancestors comes with kAttrSystem added.
  virtual DosStatus NextEntry(VolumeEntry* entry) = 0;

  // The next entries of the open listing, as NextEntry gives them one by one:
  // kOk with the first *count (1 to room) of `entries` filled, or the status
  // NextEntry gives when none is left. A volume may decode the entries it
  // has read at once; by default it gives one.
  virtual DosStatus NextEntries(VolumeEntry* entries, size_t /*room*/, size_t* count) {
    const DosStatus status = NextEntry(entries);
    *count = status == kOk ? 1 : 0;
    return status;
  }

  // Free and total space in bytes.
  virtual VolumeSpace Space() = 0;

  // Takes the directory `id` as one to be entered: true the first time,
  // false when it was taken before, so that a volume whose entries can lead
  // to one directory from many places (cross-linked clusters) has each of
  // its directories entered once at most. A volume that cannot hold such
  // entries keeps nothing.
  virtual bool Claim(const DirId& /*id*/) { return true; }

  // False when no entry of the volume can carry kAttrVolume: a search for the
  // label then reads no directory.
  [[nodiscard]] virtual bool HoldsLabel() const { return true; }
};

// The text screen. Text arrives in code page 437 and is shown as glyphs: no
// byte of it is a control code to the device. The DOS layer keeps the
// 80-column model and sends NewLine wherever the cursor goes to a new row.
class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;

  // Blanks the screen and homes the cursor.
  virtual void Clear() = 0;
  // Shows n characters at the cursor. False when the output has gone for good.
  virtual bool Put(const char* text, size_t n) = 0;
  // Carriage return and line feed. False when the output has gone for good.
  virtual bool NewLine() = 0;
  // The rest of a row, then its line end: Put and NewLine in one call.
  virtual bool PutLine(const char* text, size_t n) { return (n == 0 || Put(text, n)) && NewLine(); }
  // Hands everything buffered to the device. False when the output has gone.
  virtual bool Flush() = 0;
  // True once for each break the user requested since the last call.
  virtual bool TakeBreak() = 0;
};

// Told by a printer that is about to wait for room while it takes a text.
class PrinterWatcher {
 public:
  // `taken` bytes of the text have reached the device so far.
  virtual void BeforeWait(size_t taken) = 0;

 protected:
  ~PrinterWatcher() = default;
};

// The printer LPT1. Text arrives in code page 437 with CR LF line ends: the
// text of one or more whole write statements at a time, in order.
class PrinterDevice {
 public:
  virtual ~PrinterDevice() = default;

  // Hands n bytes to the device: kOk when all of them arrived, or the DOS status
  // of the failure (kNotReady, kOutOfPaper, kWriteFault, kGeneralFailure) with
  // *taken set to the bytes the device took before it. A device that has to
  // wait for room first tells `watcher` (when given) how far it got.
  virtual DosStatus Write(const char* data, size_t n, size_t* taken, PrinterWatcher* watcher) = 0;

  // After a failed Write: takes back `text`, the last bytes it took, where the
  // medium allows (a file is cut back); elsewhere they stay printed.
  virtual void TakeBack(const char* text, size_t n) = 0;

  // True when text should be handed over now although little has gathered:
  // the last Write was a while ago, so the screen may be behind.
  virtual bool HandOverDue() { return false; }
};

struct ClockDate {
  int year = 1980, month = 1, day = 1, day_of_week = 0;
};
struct ClockTime {
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

// The local date and time.
class ClockDevice {
 public:
  virtual ~ClockDevice() = default;
  virtual ClockDate Date() = 0;
  virtual ClockTime Time() = 0;
};

// Tones and delays.
class SpeakerDevice {
 public:
  virtual ~SpeakerDevice() = default;
  // Starts a steady tone of hz.
  virtual void Sound(int hz) = 0;
  // Stops the tone.
  virtual void NoSound() = 0;
  // Waits ms milliseconds.
  virtual void Delay(int ms) = 0;
};

// Everything the DOS services run on. Devices are borrowed, not owned.
struct Host {
  Volume* drives[26] = {};  // drives[0] is A:; nullptr names no drive
  int start_drive = 2;      // C:
  ConsoleDevice* console = nullptr;
  PrinterDevice* printer = nullptr;
  ClockDevice* clock = nullptr;
  SpeakerDevice* speaker = nullptr;
  std::string_view command_tail;  // code page 437, split at codes 32 or less
  // Printer text gathered before it is handed over in one Write; the screen
  // is held back meanwhile, so that a failure still leaves both as they were
  // at the failed statement. 0 hands each statement over when it ends.
  size_t printer_batch = 0;
  // Without a batch: hand the console's buffer over before every printer
  // statement. Needed when both reach the same stream.
  bool flush_console_before_printer = true;
  // Where a signal handler notes a break, in the word's lowest bit: read (and
  // cleared) at each console write statement instead of asking the console.
  // nullptr: ask TakeBreak. dos::BreakNote() is the quickest place.
  volatile std::sig_atomic_t* break_flag = nullptr;
};

}  // namespace norvask

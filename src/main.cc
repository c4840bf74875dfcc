// norvask on Linux: takes the host options, builds the devices and runs the
// listing program on them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/run_listing.h"
#include "platform/devices.h"
#include "platform/dos.h"
#include "platform/fat/disk_image.h"
#include "platform/fat/disk_letters.h"
#include "platform/fat/fat_volume.h"
#include "platform/hostdir/host_dir_volume.h"
#include "platform/iso/disc_open.h"
#include "platform/linux/break_key.h"
#include "platform/linux/code_page.h"
#include "platform/linux/drive_path.h"
#include "platform/linux/fd_io.h"
#include "platform/linux/host_options.h"
#include "platform/linux/host_printer.h"
#include "platform/linux/system_clock.h"
#include "platform/linux/terminal_console.h"
#include "platform/linux/terminal_modes.h"
#include "platform/linux/terminal_speaker.h"

namespace norvask {
namespace {

constexpr int kBadHostOption = 2;
constexpr char kFormats[] =
    "Drives: host directories; FAT12, FAT16 and FAT32 volumes in image files and block devices\n"
    "Disks: bare volumes, MBR (primary and logical partitions), GPT; raw images whole or in numbered "
    "pieces\n";
constexpr int kDriveC = 2;
constexpr size_t kPrinterBatch = size_t{16} * 1024;

void Warn(int drive, const std::string& path, const std::string& why) {
  std::fprintf(stderr, "norvask: drive %c: %s: %s; the drive has no disk\n", 'A' + drive,
               QuotedForMessage(path).c_str(), why.c_str());
}

// The volume for drive `drive` mapped to `path`; never nullptr: what cannot be
// read is a drive without a disk, with a warning on standard error.
// `check` is what CheckDrivePath found at `path`; its descriptor is closed
// once the drive is open.
std::unique_ptr<Volume> OpenDrive(int drive, const std::string& path, DrivePathCheck check, int partition) {
  std::unique_ptr<Volume> volume;
  std::string why;
  switch (check.kind) {
    case DrivePathKind::kMissing:
      why = std::strerror(check.error);
      break;
    case DrivePathKind::kRefused:
      why = std::string("is ") + check.what + ", not a directory, disk image or block device";
      break;
    case DrivePathKind::kDirectory:
      if (partition != 0) {
        std::fprintf(stderr, "norvask: drive %c: %s is a directory; --partition ignored\n", 'A' + drive,
                     QuotedForMessage(path).c_str());
      }
      volume = OpenHostDirVolume(check.at, check.st);
      if (volume && volume->Ready() != kOk) {
        Warn(drive, path, "cannot be read");
        return volume;
      }
      if (!volume) why = "cannot be read";
      break;
    case DrivePathKind::kImage:
      // A CD-ROM (ISO 9660 image, CUE sheet, optical drive) or else FAT.
      volume = OpenDiscVolume(path, check.st, &why);
      if (volume && partition != 0) {
        std::fprintf(stderr, "norvask: drive %c: %s is a CD-ROM; --partition ignored\n", 'A' + drive,
                     QuotedForMessage(path).c_str());
      }
      if (!volume) volume = OpenFatVolume(path, partition, check.st, &why);
      if (volume && volume->Ready() != kOk) {
        Warn(drive, path, why.empty() ? "holds no readable FAT file system" : why);
        return volume;  // the volume itself answers as a drive without a disk
      }
      if (!volume && why.empty()) why = "cannot be read";
      break;
  }
  if (volume) return volume;
  Warn(drive, path, why);
  return MakeDisklessVolume();
}

// Opens /dev/null on any of descriptors 0 to 2 that is closed, so that no
// printer file or terminal opened later can take its place and receive what
// is meant for standard output.
void FillStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // The lowest free descriptor is the one found closed.
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}

// The start-up directory, by its full name when it has one (for messages).
std::string StartDirectory() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string(".");
}

// The printer may not be a mapped drive's image or device, nor a disk given
// to --disk: the listing would be written onto the disk. One line on
// standard error, and false, when it is. `checks` holds what was found at
// the path of each mapped drive.
bool PrinterIsNoDrive(const HostOptions& options, const std::array<DrivePathCheck, 26>& checks) {
  struct stat printer {};
  if (options.printer == "-" || ::stat(options.printer.c_str(), &printer) != 0) return true;
  for (int d = 0; d < 26; ++d) {
    const DriveMapping& m = options.drives[d];
    const DrivePathCheck& check = checks[static_cast<size_t>(d)];
    if (m.mapped && check.kind != DrivePathKind::kMissing && PrinterIsDrive(printer, check.st)) {
      std::fprintf(stderr, "norvask: --printer %s is the disk of drive %c: (%s); it is never written\n",
                   QuotedForMessage(options.printer).c_str(), 'A' + d, QuotedForMessage(m.path).c_str());
      return false;
    }
  }
  const auto is_disk = [&printer](const std::string& disk) {
    struct stat st {};
    return ::stat(disk.c_str(), &st) == 0 && PrinterIsDrive(printer, st);
  };
  if (const auto disk = std::ranges::find_if(options.disks, is_disk); disk != options.disks.end()) {
    std::fprintf(stderr, "norvask: --printer %s is the disk %s; it is never written\n",
                 QuotedForMessage(options.printer).c_str(), QuotedForMessage(*disk).c_str());
    return false;
  }
  return true;
}

// The letters that --disk gives: for each, the disk's path and partition.
std::array<DriveMapping, 26> LetterDiskOptions(const HostOptions& options, std::array<int, 26>* partitions) {
  std::vector<DiskLayout> layouts;
  std::vector<const std::string*> paths;
  for (const std::string& path : options.disks) {
    DiskLayout layout;
    std::string why;
    if (!ReadDiskLayout(path, &layout, &why)) {
      std::fprintf(stderr, "norvask: disk %s: %s; it gives no drive\n", QuotedForMessage(path).c_str(),
                   why.c_str());
      continue;
    }
    layouts.push_back(std::move(layout));
    paths.push_back(&path);
  }
  std::array<DriveMapping, 26> drives;
  const std::array<LetteredVolume, 26> letters = LetterDisks(layouts);
  for (size_t d = 0; d < letters.size(); ++d) {
    if (letters[d].disk < 0) continue;
    drives[d] = {true, *paths[static_cast<size_t>(letters[d].disk)]};
    (*partitions)[d] = letters[d].partition;
  }
  return drives;
}

int Run(const HostOptions& options) {
  // Each mapped drive's path is looked at once, for the printer check and
  // for opening the drive.
  std::array<DrivePathCheck, 26> checks;
  for (size_t d = 0; d < checks.size(); ++d) {
    if (options.drives[d].mapped) checks[d] = CheckDrivePath(options.drives[d].path);
  }
  if (!PrinterIsNoDrive(options, checks)) return kBadHostOption;
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed write, not a death
  std::signal(SIGXFSZ, SIG_IGN);  // so is a file-size limit (EFBIG)
  BreakKey break_key(dos::BreakNote());

  GlyphTable glyphs;
  if (std::string why; !LoadCodePage(options.codepage, &glyphs, &why)) {
    std::fprintf(stderr, "norvask: %s\n", why.c_str());
    return kBadHostOption;
  }

  Host host;
  std::unique_ptr<Volume> volumes[26];
  std::array<int, 26> disk_partitions{};
  const std::array<DriveMapping, 26> disk_drives = LetterDiskOptions(options, &disk_partitions);
  for (int d = 0; d < 26; ++d) {
    const DriveMapping& m = options.drives[d];
    const DriveMapping& from_disk = disk_drives[static_cast<size_t>(d)];
    if (m.mapped) {
      volumes[d] = OpenDrive(d, m.path, std::move(checks[static_cast<size_t>(d)]), options.partitions[d]);
    } else if (d == kDriveC && !from_disk.mapped) {
      const std::string start = StartDirectory();
      volumes[d] = OpenDrive(d, start, CheckDrivePath(start), options.partitions[d]);
    } else if (from_disk.mapped) {
      if (options.partitions[d] != 0)
        std::fprintf(stderr, "norvask: drive %c: comes from --disk; --partition ignored\n", 'A' + d);
      volumes[d] = OpenDrive(d, from_disk.path, CheckDrivePath(from_disk.path),
                             disk_partitions[static_cast<size_t>(d)]);
    } else if (options.partitions[d] != 0) {
      std::fprintf(stderr, "norvask: drive %c: is not mapped; --partition ignored\n", 'A' + d);
    }
    host.drives[d] = volumes[d].get();
  }
  host.start_drive = kDriveC;

  const std::unique_ptr<HostPrinter> printer = OpenPrinter(options.printer, options.printer_given);
  const ConsoleTarget target = OpenConsoleTarget();
  const TerminalEchoGuard echo_guard(target.is_terminal ? target.fd : -1);
  TerminalConsole console(target.fd, target.is_terminal, glyphs);
  TerminalSpeaker speaker(target.fd, target.is_terminal);
  SystemClock clock;
  printer->UseGlyphs(glyphs);
  const std::string tail = CommandTail(options.words, glyphs);

  host.console = &console;
  host.printer = printer.get();
  host.clock = &clock;
  host.speaker = &speaker;
  host.command_tail = tail;
  host.break_flag = BreakRequestFlag();
  // A printer that shares the console's stream gets each statement as it
  // ends, the screen handed over before it, and so does one that could not
  // be opened (its first statement fails); any other gathers its text.
  host.flush_console_before_printer = printer->Fd() >= 0 && SameStream(printer->Fd(), target.fd);
  host.printer_batch = host.flush_console_before_printer || printer->Fd() < 0 ? 0 : kPrinterBatch;
  return dos::RunProgram(host, &RunListing);
}

// The text of --version: the version and the formats compiled in.
std::string VersionText() {
  std::string text = "norvask " NORVASK_VERSION "\n" + std::string(kFormats);
  if (!ContainerFormats().empty()) text += "Containers: " + std::string(ContainerFormats()) + "\n";
  if (!FloppyFormats().empty()) text += "Floppy images: " + std::string(FloppyFormats()) + "\n";
  return text;
}

// Writes a text of the host to standard output: 0, or 1 when it failed.
int Print(std::string_view text) {
  const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  if (!ok) std::fprintf(stderr, "norvask: write error: %s\n", std::strerror(errno));
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace norvask

int main(int argc, char** argv) {
  using norvask::HostOptions;
  norvask::FillStandardDescriptors();
  const HostOptions options = norvask::ParseHostOptions(argc, argv);
  switch (options.action) {
    case HostOptions::Action::kError:
      std::fprintf(stderr, "norvask: %s; try 'norvask --help'\n", options.error.c_str());
      return norvask::kBadHostOption;
    case HostOptions::Action::kHelp:
      return norvask::Print(norvask::HostUsage());
    case HostOptions::Action::kVersion:
      return norvask::Print(norvask::VersionText());
    case HostOptions::Action::kRun:
      break;
  }
  try {
    return norvask::Run(options);
  } catch (const std::bad_alloc&) {  // before the listing began: no screen to tell it on yet
    std::fputs("norvask: out of memory\n", stderr);
    return norvask::dos::kHeapOverflow;
  }
}

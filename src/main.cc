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
#include "platform/drives/disk_letters.h"
#include "platform/drives/drive_open.h"
#include "platform/drives/drive_path.h"
#include "platform/linux/break_key.h"
#include "platform/linux/code_page.h"
#include "platform/linux/fd_io.h"
#include "platform/linux/host_options.h"
#include "platform/linux/host_printer.h"
#include "platform/linux/system_clock.h"
#include "platform/linux/terminal_console.h"
#include "platform/linux/terminal_modes.h"
#include "platform/linux/terminal_speaker.h"
#include "platform/media/file_ids.h"
#include "platform/media/image_source.h"

namespace norvask {
namespace {

constexpr int kBadHostOption = 2;
constexpr char kFormats[] =
    "Drives: host directories; FAT12, FAT16 and FAT32 volumes in image files and block devices\n"
    "CD-ROMs: ISO 9660 images, BIN/CUE dumps, CloneCD, Alcohol and Nero images, raw CD sectors, optical "
    "drives\n"
    "Disks: bare volumes, MBR (primary and logical partitions), GPT, hybrid CDs; raw images whole or in "
    "numbered pieces\n";
constexpr int kDriveC = 2;
constexpr size_t kPrinterBatch = size_t{16} * 1024;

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

// What a drive's opening says on standard error, gathered so that nothing
// is said when the run is refused.
void NoteDrive(int drive, const std::string& path, const OpenedDrive& opened,
               std::vector<std::string>* said) {
  const std::string quoted = QuotedForMessage(path);
  for (const char* note : opened.notes)
    said->push_back(std::string("norvask: drive ") + static_cast<char>('A' + drive) + ": " + quoted + " " +
                    note + "\n");
  if (!opened.no_disk.empty())
    said->push_back(std::string("norvask: drive ") + static_cast<char>('A' + drive) + ": " + quoted + ": " +
                    opened.no_disk + "; the drive has no disk\n");
}

// The drives of a run: each letter's volume, and every file each drive or
// disk reads, for the printer guard.
struct Drives {
  std::unique_ptr<Volume> volumes[26];
  FileIds files[26];
  std::vector<std::string> disk_paths;
  std::vector<FileIds> disk_files;
  std::vector<std::string> said;  // warnings, in the order they arose
};

// Opens every drive: the mapped ones, drive C, the letters --disk gives.
void OpenDrives(const HostOptions& options, Drives* drives) {
  std::vector<OpenedDisk> disks;
  std::vector<DiskLayout> layouts;
  std::vector<std::string> disk_path_of;  // for each disk (and its layout), its path
  for (const std::string& path : options.disks) {
    std::vector<OpenedDisk> opened = OpenDisks(path, {{}, options.unpack_limit, {}});
    drives->disk_paths.push_back(path);
    drives->disk_files.push_back(opened.front().source.files);
    for (OpenedDisk& disk : opened) {
      if (!disk.why.empty()) {
        drives->said.push_back("norvask: disk " + QuotedForMessage(path) + ": " + disk.why +
                               "; it gives no drive\n");
        continue;
      }
      layouts.push_back(disk.layout);
      disks.push_back(std::move(disk));
      disk_path_of.push_back(path);
    }
  }
  const std::array<LetteredVolume, 26> letters = LetterDisks(layouts);
  for (int d = 0; d < 26; ++d) {
    const DriveMapping& m = options.drives[d];
    const LetteredVolume& lettered = letters[static_cast<size_t>(d)];
    const PartitionChoice choice = PartitionChoice::Number(options.partitions[d]);
    const std::string& member = options.members[static_cast<size_t>(d)];
    // The options given for a letter whose drive takes none.
    const auto say_ignored = [&](const char* why) {
      for (const char* given :
           {choice.IsAutomatic() ? nullptr : "--partition", member.empty() ? nullptr : "--member"})
        if (given != nullptr)
          drives->said.push_back(std::string("norvask: drive ") + static_cast<char>('A' + d) + ": " + why +
                                 "; " + given + " ignored\n");
    };
    OpenedDrive opened;
    std::string path;
    if (m.mapped) {
      path = m.path;
      opened = OpenDrive(path, CheckDrivePath(path), choice, {member, options.unpack_limit, {}});
    } else if (d == kDriveC && lettered.disk < 0) {
      path = StartDirectory();
      opened = OpenDrive(path, CheckDrivePath(path), choice, {member, options.unpack_limit, {}});
    } else if (lettered.disk >= 0) {
      const auto disk = static_cast<size_t>(lettered.disk);
      path = disk_path_of[disk];
      say_ignored("comes from --disk");
      opened = OpenDiskDrive(disks[disk], lettered.partition);
    } else {
      say_ignored("is not mapped");
      continue;
    }
    NoteDrive(d, path, opened, &drives->said);
    drives->volumes[d] = std::move(opened.volume);
    drives->files[d] = std::move(opened.files);
  }
}

// The printer may not be any file a drive reads (an image or device, a
// piece, a BIN, an extent, a segment, a parent or backing image), nor one a
// disk given to --disk is read from: the listing would be written onto the
// disk. One line on standard error, and false, when it is.
bool PrinterIsNoDrive(const HostOptions& options, const Drives& drives) {
  struct stat printer {};
  if (options.printer == "-" || ::stat(options.printer.c_str(), &printer) != 0) return true;
  for (int d = 0; d < 26; ++d) {
    const FileIds& files = drives.files[d];
    if (!options.drives[d].mapped || !HoldsFile(files, printer)) continue;
    const bool top = HoldsFile(FileIds(files.begin(), files.begin() + 1), printer);
    std::fprintf(stderr, "norvask: --printer %s is %s drive %c: (%s); it is never written\n",
                 QuotedForMessage(options.printer).c_str(), top ? "the disk of" : "a file read by", 'A' + d,
                 QuotedForMessage(options.drives[d].path).c_str());
    return false;
  }
  for (size_t k = 0; k < drives.disk_paths.size(); ++k) {
    if (!HoldsFile(drives.disk_files[k], printer)) continue;
    std::fprintf(stderr, "norvask: --printer %s is the disk %s; it is never written\n",
                 QuotedForMessage(options.printer).c_str(), QuotedForMessage(drives.disk_paths[k]).c_str());
    return false;
  }
  return true;
}

int Run(const HostOptions& options) {
  // Every drive is opened (read-only) before the printer is looked at, so
  // that the guard knows each file any drive reads.
  Drives drives;
  OpenDrives(options, &drives);
  if (!PrinterIsNoDrive(options, drives)) return kBadHostOption;
  for (const std::string& line : drives.said) std::fputs(line.c_str(), stderr);
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed write, not a death
  std::signal(SIGXFSZ, SIG_IGN);  // so is a file-size limit (EFBIG)
  BreakKey break_key(dos::BreakNote());

  GlyphTable glyphs;
  if (std::string why; !LoadCodePage(options.codepage, &glyphs, &why)) {
    std::fprintf(stderr, "norvask: %s\n", why.c_str());
    return kBadHostOption;
  }

  Host host;
  for (int d = 0; d < 26; ++d) host.drives[d] = drives.volumes[d].get();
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
  if (!images::PackedFormats().empty())
    text += "Compressed and archived: " + std::string(images::PackedFormats()) + "\n";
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

// norvask on Linux: takes the host options, builds the devices and runs the
// listing program on them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "app/run_listing.h"
#include "platform/devices.h"
#include "platform/dos.h"
#include "platform/fat/fat_volume.h"
#include "platform/hostdir/host_dir_volume.h"
#include "platform/linux/break_key.h"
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
constexpr int kDriveC = 2;

void Warn(int drive, const std::string& path, const std::string& why) {
  std::fprintf(stderr, "norvask: drive %c: '%s': %s; the drive has no disk\n", 'A' + drive, path.c_str(),
               why.c_str());
}

// The volume for drive `drive` mapped to `path`; never nullptr: what cannot be
// read is a drive without a disk, with a warning on standard error.
std::unique_ptr<Volume> OpenDrive(int drive, const std::string& path, int partition) {
  const DrivePathCheck check = CheckDrivePath(path);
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
        std::fprintf(stderr, "norvask: drive %c: '%s' is a directory; --partition ignored\n", 'A' + drive,
                     path.c_str());
      }
      volume = OpenHostDirVolume(path);
      if (volume && volume->Ready() != 0) {
        Warn(drive, path, "cannot be read");
        return volume;
      }
      if (!volume) why = "cannot be read";
      break;
    case DrivePathKind::kImage:
      volume = OpenFatVolume(path, partition, &why);
      if (volume && volume->Ready() != 0) {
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

int Run(const HostOptions& options) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed write, not a death
  BreakKey break_key;

  Host host;
  std::unique_ptr<Volume> volumes[26];
  for (int d = 0; d < 26; ++d) {
    const DriveMapping& m = options.drives[d];
    if (m.mapped || d == kDriveC) {
      volumes[d] = OpenDrive(d, m.mapped ? m.path : StartDirectory(), options.partitions[d]);
    } else if (options.partitions[d] != 0) {
      std::fprintf(stderr, "norvask: drive %c: is not mapped; --partition ignored\n", 'A' + d);
    }
    host.drives[d] = volumes[d].get();
  }
  host.start_drive = kDriveC;

  const std::unique_ptr<HostPrinter> printer = OpenPrinter(options.printer, options.printer_given);
  const ConsoleTarget target = OpenConsoleTarget();
  const TerminalEchoGuard echo_guard(target.is_terminal ? target.fd : -1);
  TerminalConsole console(target.fd, target.is_terminal);
  TerminalSpeaker speaker(target.fd, target.is_terminal);
  SystemClock clock;
  const std::string tail = CommandTail(options.words);

  host.console = &console;
  host.printer = printer.get();
  host.clock = &clock;
  host.speaker = &speaker;
  host.command_tail = tail;
  // Only a printer that shares the console's stream needs the screen handed
  // over before each of its statements; elsewhere the console's cadence serves.
  host.break_flag = BreakRequestFlag();
  host.flush_console_before_printer = printer->Fd() >= 0 && SameStream(printer->Fd(), target.fd);
  return dos::RunProgram(host, &RunListing);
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
      return norvask::Print("norvask " NORVASK_VERSION "\n");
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

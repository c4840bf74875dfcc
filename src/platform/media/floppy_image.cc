// The libdsk child: libdsk opens images for writing where it can and its
// drivers trust their input, so it is given a sealed copy in memory and runs
// in a process of its own.
#include "platform/media/floppy_image.h"

#ifdef NORVASK_WITH_DSK
#include <fcntl.h>
#include <libdsk.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/media/shared_library.h"
#include "platform/unique_fd.h"

namespace norvask::images {
namespace {

// The libdsk driver of a floppy image format, told by its first bytes; nullptr
// for none. Formats without a signature (CFI, JV3) are told by their name
// instead, and those of CP/M and Thomson machines (YDSK, SAP) never hold a
// DOS disk: their drivers are left out (the YDSK driver divides by a header
// field unchecked).
const char* DskTypeOf(const uint8_t* head, size_t n) {
  static constexpr struct {
    const char* magic;
    size_t len;
    const char* type;
  } kTypes[] = {
      {"IMD ", 4, "imd"},         {"TD\0", 3, "tele"},
      {"td\0", 3, "tele"},  // advanced compression
      {"CQ\x14", 3, "copyqm"},    {"ACT Apricot disk image\x1a\x04", 24, "apridisk"},
      {"MV - CPC", 8, "dsk"},     {"EXTENDED CPC DSK File", 21, "edsk"},
      {"LBS\x01", 4, "ldbs"},     {"QRST", 4, "qrst"},
      {"<CPM_Disk>", 10, "ydsk"}, {"\x01SYSTEME D'ARCHIVAGE PUKALL", 28, "sap"},
  };
  for (const auto& t : kTypes) {
    if (n >= t.len && std::memcmp(head, t.magic, t.len) == 0) return t.type;
  }
  return nullptr;
}

}  // namespace

const char* UnsignedFloppyTypeOf(const std::string& path) {
  std::string extension = path.substr(path.size() < 4 ? 0 : path.size() - 4);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".cfi") return "cfi";
  if (extension == ".jv3") return "jv3";
  return nullptr;
}

namespace {

// The largest floppy image taken: far above any floppy format.
constexpr uint64_t DskImageLimit() { return uint64_t{64} << 20; }

void Quiet(const char* /*text*/) {}
void QuietEnd() {}

// What the child that runs libdsk says by its exit status.
enum DskStatus : int {
  kDskOk = 0,
  kDskOpenFailed = 3,
  kDskSectorFailed = 4,
  kDskWriteFailed = 5,
  kDskMissing = 6
};

struct DskApi {
  std::shared_ptr<SharedLibrary> library;
// clang-format off
#define NORVASK_DSK(X) \
  X(dsk_, open) \
  X(dsk_, close) \
  X(dsk_, getgeom) \
  X(dsk_, lread) \
  X(dsk_, reportfunc_set)
  // clang-format on
  NORVASK_API(NORVASK_DSK)
};

constexpr char kDskLibrary[] = "libdsk.so.4";

// In the child: the floppy image at `source` (a sealed copy) read through
// libdsk's driver `type`, sector by sector in logical order, into `out`.
[[noreturn]] void ConvertFloppy(const std::string& source, const char* type, int out) {
  ::alarm(10);  // a driver that loops is ended
  // What the drivers print, and what the C library says when one corrupts
  // its heap, is not the listing's; a crash leaves no core file behind.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2 && null >= 0; ++fd) ::dup2(null, fd);
  std::string why;
  const std::shared_ptr<const DskApi> api = LoadApi<DskApi>(kDskLibrary, &why);
  if (api == nullptr) ::_exit(kDskMissing);
  api->reportfunc_set(Quiet, QuietEnd);
  DSK_PDRIVER driver = nullptr;
  DSK_GEOMETRY geometry{};
  if (api->open(&driver, source.c_str(), type, nullptr) != DSK_ERR_OK ||
      api->getgeom(driver, &geometry) != DSK_ERR_OK || geometry.dg_secsize == 0 || geometry.dg_secsize > 8192)
    ::_exit(kDskOpenFailed);
  const uint64_t sectors =
      static_cast<uint64_t>(geometry.dg_cylinders) * geometry.dg_heads * geometry.dg_sectors;
  if (sectors == 0 || sectors * geometry.dg_secsize > DskImageLimit()) ::_exit(kDskOpenFailed);
  std::vector<uint8_t> sector(geometry.dg_secsize);
  for (uint64_t k = 0; k < sectors; ++k) {
    if (api->lread(driver, &geometry, sector.data(), static_cast<dsk_lsect_t>(k)) != DSK_ERR_OK)
      ::_exit(kDskSectorFailed);
    if (::write(out, sector.data(), sector.size()) != static_cast<ssize_t>(sector.size()))
      ::_exit(kDskWriteFailed);
  }
  ::_exit(kDskOk);
}

}  // namespace

const char* FloppyTypeOf(BlockReader& file) {
  uint8_t head[32] = {};
  const int64_t n = file.ReadAt(0, head, sizeof head);
  return DskTypeOf(head, n < 0 ? 0 : static_cast<size_t>(n));
}

// A floppy image in one of libdsk's formats, read as the raw sectors libdsk
// gives. libdsk runs in a child process: it opens images for writing where
// it can (so it is given a sealed copy in memory, never the file), and its
// drivers trust their input (a crafted Teledisk image overflows a buffer),
// so a crash, a hang or a write stays in the child and the drive is not
// ready. The sectors come back in a memory file read like an image file.
std::unique_ptr<BlockReader> OpenFloppyImage(BlockReader& image, const char* type, std::string* why) {
  BlockReader* const file = &image;
  if (file->Size() > DskImageLimit()) {
    *why = "a floppy image larger than 64 MiB";
    return nullptr;
  }
  const UniqueFd copy(::memfd_create("norvask-floppy", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  const UniqueFd sectors(::memfd_create("norvask-sectors", MFD_CLOEXEC));
  std::vector<uint8_t> bytes(static_cast<size_t>(file->Size()));
  if (!copy.Valid() || !sectors.Valid() || !file->ReadExact(0, bytes.data(), bytes.size()) ||
      ::write(copy.Get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::fcntl(copy.Get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    *why = "the floppy image cannot be read";
    return nullptr;
  }
  const std::string source = "/proc/self/fd/" + std::to_string(copy.Get());
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = ::fork();
  if (child == 0) ConvertFloppy(source, type, sectors.Get());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) {
    *why = "the floppy image cannot be read";
    return nullptr;
  }
  const std::string format = std::string(" (libdsk format ") + type + ")";
  if (!WIFEXITED(status) || WEXITSTATUS(status) == kDskOpenFailed) {
    *why = "damaged floppy image" + format;
    return nullptr;
  }
  if (WEXITSTATUS(status) == kDskMissing) {
    *why = std::string(kDskLibrary) + " cannot be loaded (is its package installed?)";
    return nullptr;
  }
  if (WEXITSTATUS(status) == kDskSectorFailed) {
    *why = "a sector of the floppy image cannot be read" + format;
    return nullptr;
  }
  if (WEXITSTATUS(status) != kDskOk) {
    *why = "the floppy image cannot be read";
    return nullptr;
  }
  return FileBlockReader::Open("/proc/self/fd/" + std::to_string(sectors.Get()), why);
}

}  // namespace norvask::images
#endif

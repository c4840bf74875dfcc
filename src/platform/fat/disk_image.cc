// Container formats through the libraries made for them (libvhdi, libvmdk,
// libqcow, libewf, libdsk for floppy image formats), each compiled in when
// the build asks for it. Every handle is
// opened for reading only and closed by its owner.
#include "platform/fat/disk_image.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#ifdef NORVASK_WITH_VHDI
#include <libvhdi.h>
#endif
#ifdef NORVASK_WITH_VMDK
#include <libvmdk.h>
#endif
#ifdef NORVASK_WITH_QCOW
#include <libqcow.h>
#endif
#ifdef NORVASK_WITH_EWF
#include <libewf.h>
#endif
#ifdef NORVASK_WITH_DSK
#include <fcntl.h>
#include <libdsk.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "platform/fat/fat_geometry.h"
#include "platform/fat/partition_table.h"
#include "platform/unique_fd.h"
#endif

namespace norvask {
namespace {

// How many parent or backing images deep a chain may go (a loop ends here).
[[maybe_unused]] constexpr int kMaxParents = 8;
// The depth given to open a candidate parent only to read its identifier:
// its own parent is not looked for, so a directory of many images is
// scanned once per level, never once per candidate of every candidate.
[[maybe_unused]] constexpr int kShallow = -1;

[[maybe_unused]] std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

[[maybe_unused]] std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The regular files of `dir` other than `except`, for a parent searched by
// its identifier; at most 4096 looked at.
[[maybe_unused]] std::vector<std::string> FilesBeside(const std::string& dir, const std::string& except) {
  std::vector<std::string> files;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return files;
  while (const dirent* e = ::readdir(d)) {
    if (files.size() >= 4096) break;
    const std::string path = dir + "/" + e->d_name;
    if (e->d_name[0] != '.' && path != except && BaseName(path) != BaseName(except) && IsRegularFile(path))
      files.push_back(path);
  }
  ::closedir(d);
  return files;
}

// The container a file's first bytes (or, for a fixed VHD, its last sector)
// name.
enum class Container : uint8_t { kNone, kVhd, kVmdk, kQcow, kEwf };

bool StartsWith(const uint8_t* bytes, size_t n, std::string_view magic) {
  return n >= magic.size() && std::memcmp(bytes, magic.data(), magic.size()) == 0;
}

Container ContainerOf(BlockReader& file) {
  using namespace std::string_view_literals;
  uint8_t head[32] = {};
  const int64_t got = file.ReadAt(0, head, sizeof head);
  const size_t n = got < 0 ? 0 : static_cast<size_t>(got);
  if (StartsWith(head, n, "EVF\x09\x0d\x0a\xff\x00"sv) || StartsWith(head, n, "EVF2\x0d\x0a\x81\x00"sv))
    return Container::kEwf;
  if (StartsWith(head, n, "QFI\xfb"sv)) return Container::kQcow;
  if (StartsWith(head, n, "KDMV"sv) || StartsWith(head, n, "COWD"sv) ||
      StartsWith(head, n, "# Disk DescriptorFile"sv))
    return Container::kVmdk;
  if (StartsWith(head, n, "conectix"sv)) return Container::kVhd;  // a dynamic VHD's copy of its footer
  // A fixed VHD: the raw disk with the footer in its last sector (511 bytes
  // long in images of early Virtual PC versions).
  for (const uint64_t back : {512, 511}) {
    uint8_t footer[8] = {};
    if (file.Size() >= back && file.ReadExact(file.Size() - back, footer, sizeof footer) &&
        StartsWith(footer, sizeof footer, "conectix"sv))
      return Container::kVhd;
  }
  return Container::kNone;
}

[[maybe_unused]] Container ContainerOfPath(const std::string& path) {
  std::string ignored;
  std::unique_ptr<FileBlockReader> file = FileBlockReader::Open(path, &ignored);
  return file == nullptr ? Container::kNone : ContainerOf(*file);
}

// A shared library opened at run time, the first time an image needs it: a
// run that reads no container pays nothing for the libraries (loading the
// five of them at start-up costs more than listing a small image).
class SharedLibrary {
 public:
  static std::shared_ptr<SharedLibrary> Open(const char* soname, std::string* why) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      *why = std::string(soname) + " cannot be loaded (is its package installed?)";
      return nullptr;
    }
    return std::shared_ptr<SharedLibrary>(new SharedLibrary(handle));
  }
  ~SharedLibrary() { ::dlclose(handle_); }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Sets *function to the library's function `name`; false when it has none.
  template <typename F>
  bool Get(const char* name, F** function) const {
    void* address = ::dlsym(handle_, name);
    *function = reinterpret_cast<F*>(address);
    return address != nullptr;
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// The functions of one library, typed as its header declares them, and the
// library that holds them.
// NOLINTNEXTLINE(bugprone-macro-parentheses): the name is a declarator
#define NORVASK_FUNCTION(prefix, name) decltype(&::prefix##name) name = nullptr;
#define NORVASK_LOAD(prefix, name) ok = ok && lib->Get(#prefix #name, &(name));
// The members for the functions of LIST, and Load, which finds them all.
#define NORVASK_API(LIST)                \
  LIST(NORVASK_FUNCTION)                 \
  bool Load(const SharedLibrary& from) { \
    const SharedLibrary* lib = &from;    \
    bool ok = true;                      \
    LIST(NORVASK_LOAD)                   \
    return ok;                           \
  }

template <typename Api>
std::shared_ptr<const Api> LoadApi(const char* soname, std::string* why) {
  std::shared_ptr<SharedLibrary> lib = SharedLibrary::Open(soname, why);
  if (lib == nullptr) return nullptr;
  auto api = std::make_shared<Api>();
  api->library = lib;
  if (!api->Load(*lib)) {
    *why = std::string(soname) + " lacks a function norvask needs";
    return nullptr;
  }
  return api;
}

#ifdef NORVASK_WITH_VHDI
struct VhdiApi {
  std::shared_ptr<SharedLibrary> library;
// clang-format off
#define NORVASK_VHDI(X) \
  X(libvhdi_, file_initialize) \
  X(libvhdi_, file_open) \
  X(libvhdi_, file_close) \
  X(libvhdi_, file_free) \
  X(libvhdi_, file_get_media_size) \
  X(libvhdi_, file_get_disk_type) \
  X(libvhdi_, file_get_identifier) \
  X(libvhdi_, file_get_parent_identifier) \
  X(libvhdi_, file_set_parent_file) \
  X(libvhdi_, file_read_buffer_at_offset)
  // clang-format on
  NORVASK_API(NORVASK_VHDI)
};
#endif
#ifdef NORVASK_WITH_VMDK
struct VmdkApi {
  std::shared_ptr<SharedLibrary> library;
// clang-format off
#define NORVASK_VMDK(X) \
  X(libvmdk_, handle_initialize) \
  X(libvmdk_, handle_open) \
  X(libvmdk_, handle_close) \
  X(libvmdk_, handle_free) \
  X(libvmdk_, handle_set_maximum_number_of_open_handles) \
  X(libvmdk_, handle_set_extent_data_files_path) \
  X(libvmdk_, handle_open_extent_data_files) \
  X(libvmdk_, handle_get_parent_content_identifier) \
  X(libvmdk_, handle_get_content_identifier) \
  X(libvmdk_, handle_set_parent_handle) \
  X(libvmdk_, handle_get_media_size) \
  X(libvmdk_, handle_read_buffer_at_offset)
  // clang-format on
  NORVASK_API(NORVASK_VMDK)
};
#endif
#ifdef NORVASK_WITH_QCOW
struct QcowApi {
  std::shared_ptr<SharedLibrary> library;
// clang-format off
#define NORVASK_QCOW(X) \
  X(libqcow_, file_initialize) \
  X(libqcow_, file_open) \
  X(libqcow_, file_close) \
  X(libqcow_, file_free) \
  X(libqcow_, file_get_media_size) \
  X(libqcow_, file_get_utf8_backing_filename_size) \
  X(libqcow_, file_get_utf8_backing_filename) \
  X(libqcow_, file_set_parent_file) \
  X(libqcow_, file_read_buffer_at_offset)
  // clang-format on
  NORVASK_API(NORVASK_QCOW)
};
#endif
#ifdef NORVASK_WITH_EWF
struct EwfApi {
  std::shared_ptr<SharedLibrary> library;
// clang-format off
#define NORVASK_EWF(X) \
  X(libewf_, glob) \
  X(libewf_, glob_free) \
  X(libewf_, handle_initialize) \
  X(libewf_, handle_open) \
  X(libewf_, handle_close) \
  X(libewf_, handle_free) \
  X(libewf_, handle_get_media_size) \
  X(libewf_, handle_read_random)
  // clang-format on
  NORVASK_API(NORVASK_EWF)
};
#endif

#ifdef NORVASK_WITH_VHDI
class VhdReader final : public BlockReader {
 public:
  ~VhdReader() override {
    if (file_ != nullptr) {
      api_->file_close(file_, nullptr);
      api_->file_free(&file_, nullptr);
    }
  }
  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override {
    if (offset >= size_) return 0;
    if (n > size_ - offset) n = size_ - offset;
    return api_->file_read_buffer_at_offset(file_, buf, n, static_cast<off64_t>(offset), nullptr);
  }
  [[nodiscard]] uint64_t Size() const override { return size_; }

  static std::unique_ptr<VhdReader> Open(std::shared_ptr<const VhdiApi> api, const std::string& path,
                                         int depth, std::string* why) {
    auto r = std::unique_ptr<VhdReader>(new VhdReader(std::move(api)));
    uint32_t type = 0;
    if (r->api_->file_initialize(&r->file_, nullptr) != 1 ||
        r->api_->file_open(r->file_, path.c_str(), LIBVHDI_OPEN_READ, nullptr) != 1 ||
        r->api_->file_get_media_size(r->file_, &r->size_, nullptr) != 1 ||
        r->api_->file_get_disk_type(r->file_, &type, nullptr) != 1) {
      *why = "damaged VHD image";
      return nullptr;
    }
    if (type == LIBVHDI_DISK_TYPE_DIFFERENTIAL && depth != kShallow && !r->OpenParent(path, depth, why))
      return nullptr;
    return r;
  }

 private:
  explicit VhdReader(std::shared_ptr<const VhdiApi> api) : api_(std::move(api)) {}

  std::shared_ptr<const VhdiApi> api_;  // freed after every handle of it

  // A differencing image's parent: the VHD beside it whose identifier is
  // the one this image names.
  bool OpenParent(const std::string& path, int depth, std::string* why) {
    uint8_t want[16] = {};
    if (api_->file_get_parent_identifier(file_, want, sizeof want, nullptr) != 1) {
      *why = "damaged differencing VHD image";
      return false;
    }
    if (depth < kMaxParents) {
      for (const std::string& candidate : FilesBeside(DirectoryOf(path), path)) {
        if (ContainerOfPath(candidate) != Container::kVhd) continue;
        std::string ignored;
        const std::unique_ptr<VhdReader> look = Open(api_, candidate, kShallow, &ignored);
        uint8_t id[16] = {};
        if (look == nullptr || api_->file_get_identifier(look->file_, id, sizeof id, nullptr) != 1 ||
            std::memcmp(id, want, sizeof id) != 0)
          continue;
        std::unique_ptr<VhdReader> parent = Open(api_, candidate, depth + 1, why);
        if (parent == nullptr) {
          *why = "parent image '" + BaseName(candidate) + "': " + *why;
          return false;
        }
        if (api_->file_set_parent_file(file_, parent->file_, nullptr) != 1) break;
        parent_ = std::move(parent);
        return true;
      }
    }
    *why = "its parent image (a VHD with the identifier it names) is not beside it";
    return false;
  }

  libvhdi_file_t* file_ = nullptr;
  size64_t size_ = 0;
  std::unique_ptr<VhdReader> parent_;  // freed after file_ is closed
};
#endif

#ifdef NORVASK_WITH_VMDK
class VmdkReader final : public BlockReader {
 public:
  ~VmdkReader() override {
    if (handle_ != nullptr) {
      api_->handle_close(handle_, nullptr);
      api_->handle_free(&handle_, nullptr);
    }
  }
  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override {
    if (offset >= size_) return 0;
    if (n > size_ - offset) n = size_ - offset;
    return api_->handle_read_buffer_at_offset(handle_, buf, n, static_cast<off64_t>(offset), nullptr);
  }
  [[nodiscard]] uint64_t Size() const override { return size_; }

  static std::unique_ptr<VmdkReader> Open(std::shared_ptr<const VmdkApi> api, const std::string& path,
                                          int depth, std::string* why) {
    auto r = std::unique_ptr<VmdkReader>(new VmdkReader(std::move(api)));
    const std::string dir = DirectoryOf(path);
    if (r->api_->handle_initialize(&r->handle_, nullptr) != 1 ||
        r->api_->handle_open(r->handle_, path.c_str(), LIBVMDK_OPEN_READ, nullptr) != 1) {
      *why = "damaged VMDK image";
      return nullptr;
    }
    if (r->api_->handle_set_maximum_number_of_open_handles(r->handle_, 16, nullptr) != 1 ||
        r->api_->handle_set_extent_data_files_path(r->handle_, dir.c_str(), dir.size(), nullptr) != 1 ||
        r->api_->handle_open_extent_data_files(r->handle_, nullptr) != 1) {
      *why = "an extent of the VMDK image is missing beside it or damaged";
      return nullptr;
    }
    uint32_t parent_id = 0xFFFFFFFF;
    if (r->api_->handle_get_parent_content_identifier(r->handle_, &parent_id, nullptr) != 1)
      parent_id = 0xFFFFFFFF;
    if (parent_id != 0xFFFFFFFF && depth != kShallow && !r->OpenParent(path, parent_id, depth, why))
      return nullptr;
    if (r->api_->handle_get_media_size(r->handle_, &r->size_, nullptr) != 1) {
      *why = "damaged VMDK image";
      return nullptr;
    }
    return r;
  }

 private:
  explicit VmdkReader(std::shared_ptr<const VmdkApi> api) : api_(std::move(api)) {}

  std::shared_ptr<const VmdkApi> api_;  // freed after every handle of it

  // A child image's parent: the VMDK beside it whose content identifier is
  // the parent identifier this image names.
  bool OpenParent(const std::string& path, uint32_t want, int depth, std::string* why) {
    if (depth < kMaxParents) {
      for (const std::string& candidate : FilesBeside(DirectoryOf(path), path)) {
        if (ContainerOfPath(candidate) != Container::kVmdk) continue;
        std::string ignored;
        const std::unique_ptr<VmdkReader> look = Open(api_, candidate, kShallow, &ignored);
        uint32_t id = 0;
        if (look == nullptr || api_->handle_get_content_identifier(look->handle_, &id, nullptr) != 1 ||
            id != want)
          continue;
        std::unique_ptr<VmdkReader> parent = Open(api_, candidate, depth + 1, why);
        if (parent == nullptr) {
          *why = "parent image '" + BaseName(candidate) + "': " + *why;
          return false;
        }
        if (api_->handle_set_parent_handle(handle_, parent->handle_, nullptr) != 1) break;
        parent_ = std::move(parent);
        return true;
      }
    }
    *why = "its parent image (a VMDK with the content identifier it names) is not beside it";
    return false;
  }

  libvmdk_handle_t* handle_ = nullptr;
  size64_t size_ = 0;
  std::unique_ptr<VmdkReader> parent_;
};
#endif

#ifdef NORVASK_WITH_QCOW
class QcowReader final : public BlockReader {
 public:
  ~QcowReader() override {
    if (file_ != nullptr) {
      api_->file_close(file_, nullptr);
      api_->file_free(&file_, nullptr);
    }
  }
  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override {
    if (offset >= size_) return 0;
    if (n > size_ - offset) n = size_ - offset;
    return api_->file_read_buffer_at_offset(file_, buf, n, static_cast<off64_t>(offset), nullptr);
  }
  [[nodiscard]] uint64_t Size() const override { return size_; }

  static std::unique_ptr<QcowReader> Open(std::shared_ptr<const QcowApi> api, const std::string& path,
                                          int depth, std::string* why) {
    auto r = std::unique_ptr<QcowReader>(new QcowReader(std::move(api)));
    if (r->api_->file_initialize(&r->file_, nullptr) != 1 ||
        r->api_->file_open(r->file_, path.c_str(), LIBQCOW_OPEN_READ, nullptr) != 1 ||
        r->api_->file_get_media_size(r->file_, &r->size_, nullptr) != 1) {
      *why = "damaged or encrypted qcow image";
      return nullptr;
    }
    size_t name_size = 0;
    if (r->api_->file_get_utf8_backing_filename_size(r->file_, &name_size, nullptr) == 1 && name_size > 1) {
      std::vector<uint8_t> name(name_size);
      if (r->api_->file_get_utf8_backing_filename(r->file_, name.data(), name.size(), nullptr) != 1) {
        *why = "damaged qcow image";
        return nullptr;
      }
      if (!r->OpenBacking(path, reinterpret_cast<const char*>(name.data()), depth, why)) return nullptr;
    }
    return r;
  }

 private:
  explicit QcowReader(std::shared_ptr<const QcowApi> api) : api_(std::move(api)) {}

  std::shared_ptr<const QcowApi> api_;  // freed after every handle of it

  // The backing file, by its base name in the image's own directory.
  bool OpenBacking(const std::string& path, const std::string& named, int depth, std::string* why) {
    const std::string beside = DirectoryOf(path) + "/" + BaseName(named);
    if (!IsRegularFile(beside)) {
      *why = "its backing file '" + BaseName(named) + "' is not beside it";
      return false;
    }
    if (depth >= kMaxParents) {
      *why = "its backing files go deeper than " + std::to_string(kMaxParents) + " images";
      return false;
    }
    if (ContainerOfPath(beside) != Container::kQcow) {
      *why = "its backing file '" + BaseName(named) + "' is not a qcow image";
      return false;
    }
    std::unique_ptr<QcowReader> backing = Open(api_, beside, depth + 1, why);
    if (backing == nullptr) {
      *why = "backing file '" + BaseName(named) + "': " + *why;
      return false;
    }
    if (api_->file_set_parent_file(file_, backing->file_, nullptr) != 1) {
      *why = "its backing file '" + BaseName(named) + "' does not fit it";
      return false;
    }
    backing_ = std::move(backing);
    return true;
  }

  libqcow_file_t* file_ = nullptr;
  size64_t size_ = 0;
  std::unique_ptr<QcowReader> backing_;
};
#endif

#ifdef NORVASK_WITH_EWF
// True when the sections of EWF segment `path` end with "done" (the set is
// whole) rather than "next" (a later segment follows). A section descriptor:
// its type (16 bytes, NUL-padded), then the offset of the next section (8
// bytes, little-endian), after the segment's 13-byte file header.
bool EndsTheSet(const std::string& path) {
  std::string ignored;
  std::unique_ptr<FileBlockReader> file = FileBlockReader::Open(path, &ignored);
  if (file == nullptr) return false;
  uint64_t at = 13;
  for (int k = 0; k < 100000; ++k) {
    uint8_t d[24];
    if (!file->ReadExact(at, d, sizeof d)) return false;
    if (std::memcmp(d, "done", 5) == 0) return true;
    if (std::memcmp(d, "next", 5) == 0) return false;
    uint64_t next = 0;
    for (int i = 7; i >= 0; --i) next = (next << 8) | d[16 + i];
    if (next <= at) return false;
    at = next;
  }
  return false;
}

class EwfReader final : public BlockReader {
 public:
  ~EwfReader() override {
    if (handle_ != nullptr) {
      api_->handle_close(handle_, nullptr);
      api_->handle_free(&handle_, nullptr);
    }
  }
  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override {
    if (offset >= size_) return 0;
    if (n > size_ - offset) n = size_ - offset;
    return api_->handle_read_random(handle_, buf, n, static_cast<off64_t>(offset), nullptr);
  }
  [[nodiscard]] uint64_t Size() const override { return size_; }

  // Opens the segments of the image that `path` is one of (.E01, .E02, ...
  // beside it).
  static std::unique_ptr<EwfReader> Open(std::shared_ptr<const EwfApi> api, const std::string& path,
                                         std::string* why) {
    auto r = std::unique_ptr<EwfReader>(new EwfReader(std::move(api)));
    char** names = nullptr;
    int count = 0;
    if (r->api_->glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, nullptr) != 1) {
      *why = "the segments of the EWF image cannot be found beside it";
      return nullptr;
    }
    // This version of the library keeps every segment open (bounding its
    // open handles makes it fail to read a set of two or more), so the
    // process may need more descriptors than the soft limit allows.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < static_cast<rlim_t>(count) + 64) {
      files.rlim_cur = std::min(files.rlim_max, static_cast<rlim_t>(count) + 64);
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
    const bool opened = r->api_->handle_initialize(&r->handle_, nullptr) == 1 &&
                        r->api_->handle_open(r->handle_, names, count, LIBEWF_OPEN_READ, nullptr) == 1 &&
                        r->api_->handle_get_media_size(r->handle_, &r->size_, nullptr) == 1;
    const std::string last = count > 0 ? names[count - 1] : "";
    r->api_->glob_free(names, count, nullptr);
    if (!opened) {
      *why = "damaged EWF image, one of its segments missing, or more segments than descriptors";
      return nullptr;
    }
    if (!EndsTheSet(last)) {
      *why = "the EWF image goes on in a segment that is not beside it (after " + BaseName(last) + ")";
      return nullptr;
    }
    return r;
  }

 private:
  explicit EwfReader(std::shared_ptr<const EwfApi> api) : api_(std::move(api)) {}

  std::shared_ptr<const EwfApi> api_;  // freed after every handle of it
  libewf_handle_t* handle_ = nullptr;
  size64_t size_ = 0;
};
#endif

#ifdef NORVASK_WITH_DSK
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

// The libdsk driver of a floppy image format that has no signature, told by
// the file name's extension (in any case): CFI or JV3; nullptr for none.
const char* UnsignedDskTypeOf(const std::string& path) {
  std::string extension = path.substr(path.size() < 4 ? 0 : path.size() - 4);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".cfi") return "cfi";
  if (extension == ".jv3") return "jv3";
  return nullptr;
}

// True when the bytes of `file` as they stand hold nothing a drive reads: no
// FAT boot sector, no partition table and no ISO 9660 volume descriptor (at
// sector 16 of 2048 bytes), so that a name alone never hides a volume.
bool HoldsNoVolume(BlockReader& file) {
  FatGeometry geometry;
  std::string ignored;
  if (ReadFatGeometry(file, &geometry, &ignored)) return false;
  if (ReadPartitionTable(file).scheme != PartitionScheme::kNone) return false;
  uint8_t id[6] = {};
  return !file.ReadExact(uint64_t{16} * 2048, id, sizeof id) || std::memcmp(id + 1, "CD001", 5) != 0;
}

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

// A floppy image in one of libdsk's formats, read as the raw sectors libdsk
// gives. libdsk runs in a child process: it opens images for writing where
// it can (so it is given a sealed copy in memory, never the file), and its
// drivers trust their input (a crafted Teledisk image overflows a buffer),
// so a crash, a hang or a write stays in the child and the drive is not
// ready. The sectors come back in a memory file read like an image file.
std::unique_ptr<BlockReader> OpenFloppyImage(const std::string& path, const char* type, std::string* why) {
  std::unique_ptr<FileBlockReader> file = FileBlockReader::Open(path, why);
  if (file == nullptr) return nullptr;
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
#endif

// A raw image cut into numbered pieces (disk.001, disk.002, ...) read as one.
// Only one piece is open at a time, so a thousand pieces need one descriptor.
class SplitReader final : public BlockReader {
 public:
  // The pieces that follow `first` (whose name ends in a run of digits
  // equal to 1, such as ".001") beside it, in order, up to the first number
  // missing; nullptr when there is no second piece or when one cannot be
  // used (*why set then).
  // `seen` is what stat found at `first`.
  static std::unique_ptr<SplitReader> Open(const std::string& first, const struct stat& seen,
                                           std::string* why) {
    const size_t dot = first.rfind('.');
    if (dot == std::string::npos || first.find('/', dot) != std::string::npos) return nullptr;
    const std::string digits = first.substr(dot + 1);
    if (digits.size() < 3 || digits.size() > 6 ||
        digits.find_first_not_of("0123456789") != std::string::npos || std::stoul(digits) != 1)
      return nullptr;
    auto r = std::unique_ptr<SplitReader>(new SplitReader);
    for (unsigned long n = 1;; ++n) {
      std::string number = std::to_string(n);
      if (number.size() > digits.size()) break;
      number.insert(0, digits.size() - number.size(), '0');
      const std::string piece = first.substr(0, dot + 1) + number;
      struct stat st = seen;
      if (n > 1 && ::stat(piece.c_str(), &st) != 0) break;
      if (!S_ISREG(st.st_mode)) {
        *why = "piece " + BaseName(piece) + " is not a regular file";
        return nullptr;
      }
      r->pieces_.push_back({piece, r->size_, static_cast<uint64_t>(st.st_size)});
      r->size_ += static_cast<uint64_t>(st.st_size);
    }
    if (r->pieces_.size() < 2) return nullptr;
    return r;
  }

  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override {
    auto* out = static_cast<uint8_t*>(buf);
    size_t done = 0;
    while (done < n && offset + done < size_) {
      const uint64_t at = offset + done;
      while (at < pieces_[current_].start) --current_;
      while (at >= pieces_[current_].start + pieces_[current_].size) ++current_;
      const Piece& p = pieces_[current_];
      if (open_ != current_ || file_ == nullptr) {
        std::string ignored;
        file_ = FileBlockReader::Open(p.path, &ignored);
        open_ = current_;
        if (file_ == nullptr || file_->Size() != p.size) {
          file_.reset();
          return -1;  // a piece changed or went away since it was counted
        }
      }
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n - done, p.start + p.size - at));
      if (!file_->ReadExact(at - p.start, out + done, take)) return -1;
      done += take;
    }
    return static_cast<int64_t>(done);
  }
  [[nodiscard]] uint64_t Size() const override { return size_; }

 private:
  struct Piece {
    std::string path;
    uint64_t start;
    uint64_t size;
  };
  SplitReader() = default;
  std::vector<Piece> pieces_;
  uint64_t size_ = 0;
  size_t current_ = 0;
  size_t open_ = 0;
  std::unique_ptr<FileBlockReader> file_;
};

}  // namespace

std::unique_ptr<BlockReader> OpenDiskImage(const std::string& path, std::string* why) {
  struct stat seen {};
  if (::stat(path.c_str(), &seen) != 0) {
    *why = std::strerror(errno);
    return nullptr;
  }
  return OpenDiskImage(path, seen, why);
}

std::unique_ptr<BlockReader> OpenDiskImage(const std::string& path, const struct stat& seen,
                                           std::string* why) {
  // Only a regular file is given to a library: a device is read raw, and
  // FileBlockReader refuses what is neither.
  if (!S_ISREG(seen.st_mode)) return FileBlockReader::Open(path, seen, why);
  std::string split_why;
  if (auto split = SplitReader::Open(path, seen, &split_why)) return split;
  if (!split_why.empty()) {
    *why = split_why;
    return nullptr;
  }
  std::unique_ptr<FileBlockReader> file = FileBlockReader::Open(path, seen, why);
  if (file == nullptr) return nullptr;
  switch (ContainerOf(*file)) {
    case Container::kNone:
      break;
#ifdef NORVASK_WITH_EWF
    case Container::kEwf: {
      auto api = LoadApi<EwfApi>("libewf.so.2", why);
      return api == nullptr ? nullptr : EwfReader::Open(std::move(api), path, why);
    }
#endif
#ifdef NORVASK_WITH_QCOW
    case Container::kQcow: {
      auto api = LoadApi<QcowApi>("libqcow.so.1", why);
      return api == nullptr ? nullptr : QcowReader::Open(std::move(api), path, 0, why);
    }
#endif
#ifdef NORVASK_WITH_VMDK
    case Container::kVmdk: {
      auto api = LoadApi<VmdkApi>("libvmdk.so.1", why);
      return api == nullptr ? nullptr : VmdkReader::Open(std::move(api), path, 0, why);
    }
#endif
#ifdef NORVASK_WITH_VHDI
    case Container::kVhd: {
      auto api = LoadApi<VhdiApi>("libvhdi.so.1", why);
      return api == nullptr ? nullptr : VhdReader::Open(std::move(api), path, 0, why);
    }
#endif
    default:
      break;
  }
#ifdef NORVASK_WITH_DSK
  uint8_t head[32] = {};
  const int64_t n = file->ReadAt(0, head, sizeof head);
  if (const char* type = DskTypeOf(head, n < 0 ? 0 : static_cast<size_t>(n)))
    return OpenFloppyImage(path, type, why);
  if (const char* type = UnsignedDskTypeOf(path); type != nullptr && HoldsNoVolume(*file))
    return OpenFloppyImage(path, type, why);
#endif
  return file;
}

std::string_view ContainerFormats() {
  static constexpr const char* kNames[] = {
#ifdef NORVASK_WITH_VHDI
      "VHD",
#endif
#ifdef NORVASK_WITH_VMDK
      "VMDK",
#endif
#ifdef NORVASK_WITH_QCOW
      "qcow2",
#endif
#ifdef NORVASK_WITH_EWF
      "EWF",
#endif
      nullptr};
  static const std::string joined = [] {
    std::string s;
    for (const char* const* n = kNames; *n != nullptr; ++n) s += (s.empty() ? "" : ", ") + std::string(*n);
    return s;
  }();
  return joined;
}

std::string_view FloppyFormats() {
#ifdef NORVASK_WITH_DSK
  return "ImageDisk (IMD), Teledisk (TD0), CopyQM, ApriDisk, CPC DSK and EDSK, LDBS, QRST, CFI, JV3";
#else
  return "";
#endif
}

}  // namespace norvask

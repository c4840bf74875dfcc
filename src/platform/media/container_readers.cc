// Every handle is opened for reading only and closed by its owner. A
// library is loaded the first time an image needs it.
#include "platform/media/container_readers.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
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

#include "platform/media/image_files.h"
#include "platform/media/shared_library.h"
#include "platform/media/vdi_reader.h"

namespace norvask::images {
namespace {

// How many parent or backing images deep a chain may go (a loop ends here).
[[maybe_unused]] constexpr int kMaxParents = 8;
// The depth given to open a candidate parent only to read its identifier:
// its own parent is not looked for, so a directory of many images is
// scanned once per level, never once per candidate of every candidate.
[[maybe_unused]] constexpr int kShallow = -1;

}  // namespace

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
  if (StartsWith(head, n, "vhdxfile"sv)) return Container::kVhdx;
  if (IsVdi(file)) return Container::kVdi;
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

namespace {

[[maybe_unused]] Container ContainerOfPath(const std::string& path) {
  std::string ignored;
  std::unique_ptr<FileBlockReader> file = FileBlockReader::Open(path, &ignored);
  return file == nullptr ? Container::kNone : ContainerOf(*file);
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
  X(libvmdk_, handle_read_buffer_at_offset) \
  X(libvmdk_, handle_get_number_of_extents) \
  X(libvmdk_, handle_get_extent_descriptor) \
  X(libvmdk_, extent_descriptor_free) \
  X(libvmdk_, extent_descriptor_get_utf8_filename_size) \
  X(libvmdk_, extent_descriptor_get_utf8_filename)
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

#if defined(NORVASK_WITH_VHDI) || defined(NORVASK_WITH_VMDK) || defined(NORVASK_WITH_QCOW) || \
    defined(NORVASK_WITH_EWF)
// What every reader through a library shares: the library's handle, closed
// and freed by its owner (a derived reader closes it first, before the
// parent images it holds are freed), the media size, reads clamped to it.
template <typename Api, typename Handle, auto kClose, auto kFree, auto kRead>
class LibraryReader : public BlockReader {
 public:
  LibraryReader(const LibraryReader&) = delete;
  LibraryReader& operator=(const LibraryReader&) = delete;
  ~LibraryReader() override { Close(); }
  int64_t ReadAt(uint64_t offset, void* buf, size_t n) final {
    if (offset >= size_) return 0;
    if (n > size_ - offset) n = size_ - offset;
    const ssize_t got = (api_.get()->*kRead)(handle_, buf, n, static_cast<off64_t>(offset), nullptr);
    return got < 0 ? -EIO : got;
  }
  [[nodiscard]] uint64_t Size() const final { return size_; }

 protected:
  explicit LibraryReader(std::shared_ptr<const Api> api) : api_(std::move(api)) {}
  void Close() {
    if (handle_ == nullptr) return;
    (api_.get()->*kClose)(handle_, nullptr);
    (api_.get()->*kFree)(&handle_, nullptr);
    handle_ = nullptr;
  }

  std::shared_ptr<const Api> api_;  // freed after every handle of it
  Handle* handle_ = nullptr;
  size64_t size_ = 0;
};
#endif

#if defined(NORVASK_WITH_VHDI) || defined(NORVASK_WITH_VMDK)
// Finds the parent a child image names among the images of container `kind`
// beside `path`: each one is opened shallow (its own parents not followed)
// and asked whether `names_it`; the first that is, is opened at `depth` + 1
// (noted in `files`) and handed to `attach`. True once attached; otherwise
// false with *why: the parent's own failure, or `missing` when none beside
// it will do (nor any at all past kMaxParents).
template <typename Reader, typename OpenFn, typename MatchFn, typename AttachFn>
bool AttachParentBeside(const std::string& path, Container kind, int depth, const OpenFn& open,
                        const MatchFn& names_it, const AttachFn& attach, std::string missing,
                        std::string* why, FileIds* files) {
  if (depth < kMaxParents) {
    for (const std::string& candidate : FilesBeside(DirectoryOf(path), path)) {
      if (ContainerOfPath(candidate) != kind) continue;
      std::string ignored;
      FileIds looked;
      const std::unique_ptr<Reader> look = open(candidate, kShallow, &ignored, &looked);
      if (look == nullptr || !names_it(*look)) continue;
      AddPath(files, candidate);
      std::unique_ptr<Reader> parent = open(candidate, depth + 1, why, files);
      if (parent == nullptr) {
        *why = "parent image '" + BaseName(candidate) + "': " + *why;
        return false;
      }
      if (!attach(parent)) break;
      return true;
    }
  }
  *why = std::move(missing);
  return false;
}
#endif

#ifdef NORVASK_WITH_VHDI
// A VHD or a VHDX image (`kind`), through the one library that reads both.
// A VHDX's identifier is the data write GUID of its header, the one its
// children name as their parent linkage.
class VhdReader final : public LibraryReader<VhdiApi, libvhdi_file_t, &VhdiApi::file_close,
                                             &VhdiApi::file_free, &VhdiApi::file_read_buffer_at_offset> {
 public:
  ~VhdReader() override { Close(); }  // before the images below it are freed

  static std::unique_ptr<VhdReader> Open(std::shared_ptr<const VhdiApi> api, Container kind,
                                         const std::string& path, int depth, std::string* why,
                                         FileIds* files) {
    auto r = std::unique_ptr<VhdReader>(new VhdReader(std::move(api), kind));
    uint32_t type = 0;
    if (r->api_->file_initialize(&r->handle_, nullptr) != 1 ||
        r->api_->file_open(r->handle_, path.c_str(), LIBVHDI_OPEN_READ, nullptr) != 1 ||
        r->api_->file_get_media_size(r->handle_, &r->size_, nullptr) != 1 ||
        r->api_->file_get_disk_type(r->handle_, &type, nullptr) != 1) {
      *why = std::string("damaged ") + r->Name() + " image";
      return nullptr;
    }
    if (type == LIBVHDI_DISK_TYPE_DIFFERENTIAL && depth != kShallow &&
        !r->OpenParent(path, depth, why, files))
      return nullptr;
    return r;
  }

 private:
  VhdReader(std::shared_ptr<const VhdiApi> api, Container kind)
      : LibraryReader(std::move(api)), kind_(kind) {}
  [[nodiscard]] const char* Name() const { return kind_ == Container::kVhdx ? "VHDX" : "VHD"; }

  // A differencing image's parent: the image of the same kind beside it
  // whose identifier is the one this image names.
  bool OpenParent(const std::string& path, int depth, std::string* why, FileIds* files) {
    uint8_t want[16] = {};
    if (api_->file_get_parent_identifier(handle_, want, sizeof want, nullptr) != 1) {
      *why = std::string("damaged differencing ") + Name() + " image";
      return false;
    }
    return AttachParentBeside<VhdReader>(
        path, kind_, depth,
        [&](const std::string& candidate, int at, std::string* said, FileIds* read) {
          return Open(api_, kind_, candidate, at, said, read);
        },
        [&](const VhdReader& look) {
          uint8_t id[16] = {};
          return api_->file_get_identifier(look.handle_, id, sizeof id, nullptr) == 1 &&
                 std::memcmp(id, want, sizeof id) == 0;
        },
        [&](std::unique_ptr<VhdReader>& parent) {
          if (api_->file_set_parent_file(handle_, parent->handle_, nullptr) != 1) return false;
          parent_ = std::move(parent);
          return true;
        },
        std::string("its parent image (a ") + Name() + " with the identifier it names) is not beside it", why,
        files);
  }

  Container kind_;
  std::unique_ptr<VhdReader> parent_;  // freed after handle_ is closed
};
#endif

#ifdef NORVASK_WITH_VMDK
class VmdkReader final : public LibraryReader<VmdkApi, libvmdk_handle_t, &VmdkApi::handle_close,
                                              &VmdkApi::handle_free, &VmdkApi::handle_read_buffer_at_offset> {
 public:
  ~VmdkReader() override { Close(); }  // before the images below it are freed

  static std::unique_ptr<VmdkReader> Open(std::shared_ptr<const VmdkApi> api, const std::string& path,
                                          int depth, std::string* why, FileIds* files) {
    auto r = std::unique_ptr<VmdkReader>(new VmdkReader(std::move(api)));
    const std::string dir = DirectoryOf(path);
    if (r->api_->handle_initialize(&r->handle_, nullptr) != 1 ||
        r->api_->handle_open(r->handle_, path.c_str(), LIBVMDK_OPEN_READ, nullptr) != 1) {
      *why = "damaged VMDK image";
      return nullptr;
    }
    if (!r->NoteExtents(dir, files)) {
      *why = "an extent of the VMDK image is named with a folder; only one named bare, beside it, is read";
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
    if (parent_id != 0xFFFFFFFF && depth != kShallow && !r->OpenParent(path, parent_id, depth, why, files))
      return nullptr;
    if (r->api_->handle_get_media_size(r->handle_, &r->size_, nullptr) != 1) {
      *why = "damaged VMDK image";
      return nullptr;
    }
    return r;
  }

 private:
  explicit VmdkReader(std::shared_ptr<const VmdkApi> api) : LibraryReader(std::move(api)) {}

  // Adds the extent files the descriptor names, as they are taken: by their
  // base name from the image's own directory `dir`. False when a name holds
  // a folder: this version of libvmdk then cuts its base name short, or
  // reads past the end of it.
  bool NoteExtents(const std::string& dir, FileIds* files) {
    int count = 0;
    bool bare = true;
    if (api_->handle_get_number_of_extents(handle_, &count, nullptr) != 1) return bare;
    for (int i = 0; i < count; ++i) {
      libvmdk_extent_descriptor_t* extent = nullptr;
      if (api_->handle_get_extent_descriptor(handle_, i, &extent, nullptr) != 1) continue;
      size_t size = 0;
      if (api_->extent_descriptor_get_utf8_filename_size(extent, &size, nullptr) == 1 && size > 1) {
        std::vector<uint8_t> name(size);
        if (api_->extent_descriptor_get_utf8_filename(extent, name.data(), name.size(), nullptr) == 1) {
          const std::string named(reinterpret_cast<const char*>(name.data()));
          AddPath(files, dir + "/" + BaseName(named));
          if (named.find('/') != std::string::npos) bare = false;
        }
      }
      api_->extent_descriptor_free(&extent, nullptr);
    }
    return bare;
  }

  // A child image's parent: the VMDK beside it whose content identifier is
  // the parent identifier this image names.
  bool OpenParent(const std::string& path, uint32_t want, int depth, std::string* why, FileIds* files) {
    return AttachParentBeside<VmdkReader>(
        path, Container::kVmdk, depth,
        [&](const std::string& candidate, int at, std::string* said, FileIds* read) {
          return Open(api_, candidate, at, said, read);
        },
        [&](const VmdkReader& look) {
          uint32_t id = 0;
          return api_->handle_get_content_identifier(look.handle_, &id, nullptr) == 1 && id == want;
        },
        [&](std::unique_ptr<VmdkReader>& parent) {
          if (api_->handle_set_parent_handle(handle_, parent->handle_, nullptr) != 1) return false;
          parent_ = std::move(parent);
          return true;
        },
        "its parent image (a VMDK with the content identifier it names) is not beside it", why, files);
  }

  std::unique_ptr<VmdkReader> parent_;
};
#endif

#ifdef NORVASK_WITH_QCOW
class QcowReader final : public LibraryReader<QcowApi, libqcow_file_t, &QcowApi::file_close,
                                              &QcowApi::file_free, &QcowApi::file_read_buffer_at_offset> {
 public:
  ~QcowReader() override { Close(); }  // before the images below it are freed

  static std::unique_ptr<QcowReader> Open(std::shared_ptr<const QcowApi> api, const std::string& path,
                                          int depth, std::string* why, FileIds* files) {
    auto r = std::unique_ptr<QcowReader>(new QcowReader(std::move(api)));
    if (r->api_->file_initialize(&r->handle_, nullptr) != 1 ||
        r->api_->file_open(r->handle_, path.c_str(), LIBQCOW_OPEN_READ, nullptr) != 1 ||
        r->api_->file_get_media_size(r->handle_, &r->size_, nullptr) != 1) {
      *why = "damaged or encrypted qcow image";
      return nullptr;
    }
    size_t name_size = 0;
    if (r->api_->file_get_utf8_backing_filename_size(r->handle_, &name_size, nullptr) == 1 && name_size > 1) {
      std::vector<uint8_t> name(name_size);
      if (r->api_->file_get_utf8_backing_filename(r->handle_, name.data(), name.size(), nullptr) != 1) {
        *why = "damaged qcow image";
        return nullptr;
      }
      if (!r->OpenBacking(path, reinterpret_cast<const char*>(name.data()), depth, why, files))
        return nullptr;
    }
    return r;
  }

 private:
  explicit QcowReader(std::shared_ptr<const QcowApi> api) : LibraryReader(std::move(api)) {}

  // The backing file, by its base name in the image's own directory.
  bool OpenBacking(const std::string& path, const std::string& named, int depth, std::string* why,
                   FileIds* files) {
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
    AddPath(files, beside);
    std::unique_ptr<QcowReader> backing = Open(api_, beside, depth + 1, why, files);
    if (backing == nullptr) {
      *why = "backing file '" + BaseName(named) + "': " + *why;
      return false;
    }
    if (api_->file_set_parent_file(handle_, backing->handle_, nullptr) != 1) {
      *why = "its backing file '" + BaseName(named) + "' does not fit it";
      return false;
    }
    backing_ = std::move(backing);
    return true;
  }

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

class EwfReader final : public LibraryReader<EwfApi, libewf_handle_t, &EwfApi::handle_close,
                                             &EwfApi::handle_free, &EwfApi::handle_read_random> {
 public:
  // Opens the segments of the image that `path` is one of (.E01, .E02, ...
  // beside it).
  static std::unique_ptr<EwfReader> Open(std::shared_ptr<const EwfApi> api, const std::string& path,
                                         std::string* why, FileIds* files) {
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
    rlimit open_files{};
    if (::getrlimit(RLIMIT_NOFILE, &open_files) == 0 &&
        open_files.rlim_cur < static_cast<rlim_t>(count) + 64) {
      open_files.rlim_cur = std::min(open_files.rlim_max, static_cast<rlim_t>(count) + 64);
      ::setrlimit(RLIMIT_NOFILE, &open_files);
    }
    for (int i = 0; i < count; ++i) AddPath(files, names[i]);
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
  explicit EwfReader(std::shared_ptr<const EwfApi> api) : LibraryReader(std::move(api)) {}
};
#endif

}  // namespace

bool OpenContainer(Container kind, [[maybe_unused]] const std::string& path,
                   [[maybe_unused]] std::unique_ptr<BlockReader>* reader, [[maybe_unused]] std::string* why,
                   [[maybe_unused]] FileIds* files) {
  switch (kind) {
#ifdef NORVASK_WITH_EWF
    case Container::kEwf: {
      auto api = LoadApi<EwfApi>("libewf.so.2", why);
      *reader = api == nullptr ? nullptr : EwfReader::Open(std::move(api), path, why, files);
      return true;
    }
#endif
#ifdef NORVASK_WITH_QCOW
    case Container::kQcow: {
      auto api = LoadApi<QcowApi>("libqcow.so.1", why);
      *reader = api == nullptr ? nullptr : QcowReader::Open(std::move(api), path, 0, why, files);
      return true;
    }
#endif
#ifdef NORVASK_WITH_VMDK
    case Container::kVmdk: {
      auto api = LoadApi<VmdkApi>("libvmdk.so.1", why);
      *reader = api == nullptr ? nullptr : VmdkReader::Open(std::move(api), path, 0, why, files);
      return true;
    }
#endif
#ifdef NORVASK_WITH_VHDI
    case Container::kVhd:
    case Container::kVhdx: {
      auto api = LoadApi<VhdiApi>("libvhdi.so.1", why);
      *reader = api == nullptr ? nullptr : VhdReader::Open(std::move(api), kind, path, 0, why, files);
      return true;
    }
#endif
    default:
      return false;
  }
}

}  // namespace norvask::images

// A member is unpacked whole and checked (its CRC, the stream's end) before
// any of it is read, so a damaged or cut archive is never a short disk. Its
// bytes go to a memfd up to kInMemoryBytes, else to an O_TMPFILE file in
// $TMPDIR, written sparsely: runs of zeros stay holes. Neither has a name,
// so nothing is left behind, whatever ends the run. Member names are only
// compared and shown, never used as paths.
#include "platform/media/archive_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef NORVASK_WITH_ARCHIVE
#include <archive.h>
#include <archive_entry.h>
#endif

#include "platform/media/image_files.h"
#include "platform/media/shared_library.h"

namespace norvask::images {
Packing PackingOf(BlockReader& file) {
  using namespace std::string_view_literals;
  uint8_t head[512] = {};
  const int64_t got = file.ReadAt(0, head, sizeof head);
  const size_t n = got < 0 ? 0 : static_cast<size_t>(got);
  for (const std::string_view magic : {"\x1f\x8b"sv,
                                       "\xfd"
                                       "7zXZ\x00"sv,
                                       "\x28\xb5\x2f\xfd"sv, "LZIP"sv}) {
    if (StartsWith(head, n, magic)) return Packing::kCompressed;
  }
  if (StartsWith(head, n, "BZh"sv) && n >= 10 && head[3] >= '1' && head[3] <= '9' &&
      StartsWith(head, n, "1AY&SY"sv, 4))  // the first block's magic, pi in BCD
    return Packing::kCompressed;
  for (const std::string_view magic :
       {"PK\x03\x04"sv, "7z\xbc\xaf\x27\x1c"sv, "Rar!\x1a\x07"sv, "MSCF\0\0\0\0"sv}) {
    if (StartsWith(head, n, magic)) return Packing::kArchive;
  }
  // LHA: "-lh?-" or "-lz?-" after the header's size and checksum.
  if (n >= 7 && head[2] == '-' && head[3] == 'l' && (head[4] == 'h' || head[4] == 'z') && head[6] == '-')
    return Packing::kArchive;
  if (StartsWith(head, n, "ustar"sv, 257)) return Packing::kArchive;
  return Packing::kNone;
}

std::string UnpackedMember::Path() const { return "/proc/self/fd/" + std::to_string(bytes->Descriptor()); }

#ifndef NORVASK_WITH_ARCHIVE

bool UnpackMembers(BlockReader&, Packing, const MemberChoice&, std::vector<UnpackedMember>* members,
                   std::string* why) {
  members->clear();
  *why = "compressed images and archives are not read by this build";
  return false;
}

std::string_view PackedFormats() { return ""; }

#else

namespace {

constexpr size_t kHeadBytes =
    size_t{64} * 1024;  // enough for a boot sector, a partition table, a CD's descriptors
constexpr size_t kFeedBytes = size_t{1} << 20;
constexpr char kEmpty[] = "the archive is empty";
constexpr size_t kHoleBytes = 4096;  // the runs of zeros left as holes are of this size and alignment

struct ArchiveApi {
  std::shared_ptr<SharedLibrary> library;
// clang-format off
#define NORVASK_ARCHIVE(X) \
  X(archive_, read_new) \
  X(archive_, read_free) \
  X(archive_, read_support_filter_gzip) \
  X(archive_, read_support_filter_bzip2) \
  X(archive_, read_support_filter_xz) \
  X(archive_, read_support_filter_lzma) \
  X(archive_, read_support_filter_zstd) \
  X(archive_, read_support_filter_lzip) \
  X(archive_, read_support_format_raw) \
  X(archive_, read_support_format_tar) \
  X(archive_, read_support_format_zip) \
  X(archive_, read_support_format_7zip) \
  X(archive_, read_support_format_rar) \
  X(archive_, read_support_format_rar5) \
  X(archive_, read_support_format_lha) \
  X(archive_, read_support_format_cab) \
  X(archive_, read_set_read_callback) \
  X(archive_, read_set_seek_callback) \
  X(archive_, read_set_skip_callback) \
  X(archive_, read_set_callback_data) \
  X(archive_, read_open1) \
  X(archive_, read_next_header) \
  X(archive_, read_data_block) \
  X(archive_, error_string) \
  X(archive_, format) \
  X(archive_, filter_count) \
  X(archive_, filter_name) \
  X(archive_, filter_code) \
  X(archive_, entry_pathname) \
  X(archive_, entry_filetype) \
  X(archive_, entry_size) \
  X(archive_, entry_size_is_set) \
  X(archive_, entry_is_encrypted)
  // clang-format on
  NORVASK_API(NORVASK_ARCHIVE)
};

std::shared_ptr<const ArchiveApi> Api(std::string* why) {
  static std::shared_ptr<const ArchiveApi> api;
  static std::string failed;
  if (api == nullptr && failed.empty()) {
    api = LoadApi<ArchiveApi>("libarchive.so.13", &failed);
  }
  if (api == nullptr) *why = failed;
  return api;
}

// The archive's bytes, fed to libarchive from the reader.
struct Feed {
  BlockReader* file = nullptr;
  uint64_t at = 0;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kFeedBytes);
  int error = 0;  // the errno of a failed read
};

la_ssize_t FeedRead(struct archive* /*a*/, void* data, const void** out) {
  auto* feed = static_cast<Feed*>(data);
  const int64_t got = feed->file->ReadAt(feed->at, feed->buffer.data(), feed->buffer.size());
  if (got < 0) {
    feed->error = static_cast<int>(-got);
    return -1;
  }
  feed->at += static_cast<uint64_t>(got);
  *out = feed->buffer.data();
  return got;
}

la_int64_t FeedSkip(struct archive* /*a*/, void* data, la_int64_t request) {
  auto* feed = static_cast<Feed*>(data);
  const uint64_t left = feed->file->Size() - std::min(feed->at, feed->file->Size());
  const uint64_t n = std::min(static_cast<uint64_t>(std::max<la_int64_t>(request, 0)), left);
  feed->at += n;
  return static_cast<la_int64_t>(n);
}

la_int64_t FeedSeek(struct archive* /*a*/, void* data, la_int64_t offset, int whence) {
  auto* feed = static_cast<Feed*>(data);
  const auto size = static_cast<la_int64_t>(feed->file->Size());
  const la_int64_t base = whence == SEEK_SET   ? 0
                          : whence == SEEK_CUR ? static_cast<la_int64_t>(feed->at)
                                               : size;
  const la_int64_t to = base + offset;
  if (to < 0) return ARCHIVE_FATAL;
  feed->at = static_cast<uint64_t>(to);
  return to;
}

// A name fit for a message: in single quotes, every byte that is not
// printable ASCII as "\x" and two hex digits.
std::string Shown(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "'";
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7f) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    } else {
      if (c == '\\' || c == '\'') out += '\\';
      out += c;
    }
  }
  return out + "'";
}

// True when `want` names `name`: the same in any case, whole or its last
// component, '\' taken as '/' and a leading "./" dropped.
bool NamesMember(std::string_view want, std::string_view name) {
  const auto norm = [](std::string_view s) {
    std::string out(s);
    std::replace(out.begin(), out.end(), '\\', '/');
    while (out.starts_with("./")) out.erase(0, 2);
    while (out.starts_with('/')) out.erase(0, 1);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string w = norm(want);
  const std::string n = norm(name);
  if (w.empty()) return false;
  if (w == n) return true;
  const size_t slash = n.rfind('/');
  return w.find('/') == std::string::npos && slash != std::string::npos && n.substr(slash + 1) == w;
}

std::string MiB(uint64_t bytes) { return std::to_string((bytes + (1 << 19)) >> 20) + " MiB"; }

// The one-line progress of a member that takes more than a second to
// unpack, on standard error when it is a terminal; erased when done.
class Progress {
 public:
  Progress(std::string name, uint64_t size) : name_(std::move(name)), size_(size) {}
  ~Progress() {
    if (shown_) Say("\r\033[K");
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void At(uint64_t bytes) {
    if (bytes < next_) return;
    next_ = bytes + (uint64_t{4} << 20);
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) return;
    if (!terminal_) return;
    last_ = now;
    std::string line = "\rnorvask: unpacking ";
    line += name_.empty() ? std::string("the image") : Shown(name_);
    line += ": " + MiB(bytes) + (size_ > 0 ? " of " + MiB(size_) : std::string()) + "\033[K";
    Say(line);
    shown_ = true;
  }

 private:
  static void Say(const std::string& text) { [[maybe_unused]] auto n = ::write(2, text.data(), text.size()); }
  std::string name_;
  uint64_t size_;
  bool terminal_ = ::isatty(2) != 0;
  bool shown_ = false;
  uint64_t next_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

bool AllZero(const uint8_t* p, size_t n) {
  static constexpr uint8_t kZeros[kHoleBytes] = {};
  while (n > 0) {
    const size_t k = std::min(n, kHoleBytes);
    if (std::memcmp(p, kZeros, k) != 0) return false;
    p += k;
    n -= k;
  }
  return true;
}

// The CRC-32 of a gzip stream's bytes, which libarchive leaves unchecked:
// through zlib's crc32, loaded with libarchive (which depends on it).
struct Crc {
  using Function = unsigned long (*)(unsigned long crc, const unsigned char* bytes,
                                     unsigned int n);  // NOLINT(google-runtime-int): zlib's own types
  Function update = nullptr;
  unsigned long value = 0;  // NOLINT(google-runtime-int)
  uint64_t at = 0;          // the bytes summed, all from the first
  bool whole = true;        // false once a block is not the next in order

  void Add(uint64_t offset, const uint8_t* bytes, size_t n) {
    if (offset != at) whole = false;
    if (!whole) return;
    while (n > 0) {
      const auto k = static_cast<unsigned int>(std::min<size_t>(n, 1U << 30));
      value = update(value, bytes, k);
      bytes += k;
      n -= k;
      at += k;
    }
  }
};

// Sets *update to zlib's crc32: false when it cannot be had.
bool ZlibCrc(Crc::Function* update) {
  static std::shared_ptr<SharedLibrary> zlib;
  static Crc::Function found = nullptr;
  if (found == nullptr && zlib == nullptr) {
    std::string ignored;
    zlib = SharedLibrary::Open("libz.so.1", &ignored);
    if (zlib != nullptr) zlib->Get("crc32", &found);
  }
  *update = found;
  return found != nullptr;
}

// Where a member's bytes are written: a memfd, moved to an O_TMPFILE file
// in $TMPDIR once it grows past kInMemoryBytes; zeros left as holes.
class Sink {
 public:
  Sink(std::string name, uint64_t declared, uint64_t limit)
      : name_(std::move(name)), declared_(declared), limit_(limit), progress_(name_, declared) {}
  ~Sink() {
    if (fd_ >= 0) ::close(fd_);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Writes `n` bytes that belong at `offset` of the member; false with
  // *why set when a limit is passed or the write fails.
  bool Put(uint64_t offset, const uint8_t* bytes, size_t n, std::string* why) {
    if (crc_ != nullptr && n > 0) crc_->Add(offset, bytes, n);
    if (offset + n > limit_ || offset + n < offset) {
      *why = Limit();
      return false;
    }
    if (fd_ < 0 && !Start(std::max(declared_, offset + n), why)) return false;
    if (!in_tmp_ && offset + n > kInMemoryBytes && !MoveToTmp(why)) return false;
    // Each aligned run of zeros is left a hole.
    size_t k = 0;
    while (k < n) {
      const uint64_t at = offset + k;
      const size_t run = std::min<size_t>(n - k, kHoleBytes - static_cast<size_t>(at % kHoleBytes));
      size_t end = k;
      while (end < n) {
        const size_t step =
            std::min<size_t>(n - end, kHoleBytes - static_cast<size_t>((offset + end) % kHoleBytes));
        if (AllZero(bytes + end, step)) break;
        end += step;
      }
      if (end == k) {
        k += run;
        continue;
      }
      if (!Write(offset + k, bytes + k, end - k, why)) return false;
      k = end;
    }
    size_ = std::max(size_, offset + n);
    progress_.At(size_);
    return true;
  }

  // The bytes written, for reading: nullptr with *why set when they cannot
  // be. The sink is spent.
  std::unique_ptr<FileBlockReader> Finish(std::string* why) {
    if (fd_ < 0 && !Start(0, why)) return nullptr;
    if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
      *why = std::string("unpacking ") + Where() + ": " + std::strerror(errno);
      return nullptr;
    }
    std::unique_ptr<FileBlockReader> reader =
        FileBlockReader::Open("/proc/self/fd/" + std::to_string(fd_), why);
    if (reader == nullptr) *why = "the unpacked member cannot be read: " + *why;
    return reader;
  }

  [[nodiscard]] uint64_t Size() const { return size_; }
  void SumInto(Crc* crc) { crc_ = crc; }

 private:
  [[nodiscard]] std::string Limit() const {
    return "the member" + (name_.empty() ? std::string() : " " + Shown(name_)) +
           " unpacks to more than --unpack-limit (" + std::to_string(limit_) + " bytes)";
  }
  [[nodiscard]] const char* Where() const { return in_tmp_ ? "to $TMPDIR" : "in memory"; }

  bool Start(uint64_t expected, std::string* why) {
    if (expected > kInMemoryBytes) return OpenTmp(why);
    fd_ = static_cast<int>(::memfd_create("norvask-member", MFD_CLOEXEC));
    if (fd_ < 0) {
      *why = std::string("unpacking in memory: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  bool OpenTmp(std::string* why) {
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      *why = "the member is larger than " + MiB(kInMemoryBytes) +
             " and $TMPDIR cannot hold an unlinked file: " + std::strerror(errno);
      return false;
    }
    struct statvfs vfs {};
    const uint64_t free_bytes =
        ::fstatvfs(fd, &vfs) == 0 ? static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize : 0;
    budget_ = free_bytes > kTmpReserve ? free_bytes - kTmpReserve : 0;
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    in_tmp_ = true;
    return true;
  }

  // Moves what the memfd holds to a file in $TMPDIR.
  bool MoveToTmp(std::string* why) {
    const int memory = fd_;
    fd_ = -1;
    if (!OpenTmp(why)) {
      ::close(memory);
      return false;
    }
    std::vector<uint8_t> chunk(kFeedBytes);
    bool ok = true;
    for (uint64_t at = 0; ok && at < size_; at += chunk.size()) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size_ - at));
      // The end may be a hole not yet written: it reads short, as zeros.
      const ssize_t got = ::pread(memory, chunk.data(), n, static_cast<off_t>(at));
      ok = got >= 0;
      if (!ok) *why = std::string("unpacking in memory: ") + std::strerror(errno);
      if (ok && static_cast<size_t>(got) < n)
        std::memset(chunk.data() + got, 0, n - static_cast<size_t>(got));
      for (size_t k = 0; ok && k < n; k += kHoleBytes) {
        const size_t m = std::min(kHoleBytes, n - k);
        if (!AllZero(chunk.data() + k, m)) ok = Write(at + k, chunk.data() + k, m, why);
      }
    }
    ::close(memory);
    return ok;
  }

  bool Write(uint64_t offset, const uint8_t* bytes, size_t n, std::string* why) {
    if (in_tmp_) {
      if (written_ + n > budget_) {
        *why = "unpacking the member would leave less than 1 GiB free in $TMPDIR";
        return false;
      }
      written_ += n;
    }
    while (n > 0) {
      const ssize_t put = ::pwrite(fd_, bytes, n, static_cast<off_t>(offset));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        *why = std::string("unpacking ") + Where() + ": " + std::strerror(put < 0 ? errno : ENOSPC);
        return false;
      }
      bytes += put;
      offset += static_cast<uint64_t>(put);
      n -= static_cast<size_t>(put);
    }
    return true;
  }

  std::string name_;
  uint64_t declared_;
  uint64_t limit_;
  Progress progress_;
  int fd_ = -1;
  bool in_tmp_ = false;
  uint64_t size_ = 0;
  uint64_t budget_ = 0;
  uint64_t written_ = 0;
  Crc* crc_ = nullptr;
};

// The first bytes of a member, read as if they were all of it: Size is the
// member's, and a read past what is held fails.
class HeadReader final : public BlockReader {
 public:
  HeadReader(const std::vector<uint8_t>& head, uint64_t size) : head_(head), size_(size) {}
  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override {
    if (offset >= size_) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    if (offset + n > head_.size()) return -EIO;
    std::memcpy(buf, head_.data() + offset, n);
    return static_cast<int64_t>(n);
  }
  [[nodiscard]] uint64_t Size() const override { return size_; }

 private:
  const std::vector<uint8_t>& head_;
  uint64_t size_;
};

// A block of a member, held while its first bytes are looked at.
struct Block {
  uint64_t offset;
  std::vector<uint8_t> bytes;
};

// One archive open through libarchive.
class Reader {
 public:
  Reader(std::shared_ptr<const ArchiveApi> api, BlockReader& file)
      : api_(std::move(api)), a_(api_->read_new()) {
    feed_.file = &file;
  }
  ~Reader() {
    if (a_ != nullptr) api_->read_free(a_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Opens the archive or stream; `tar` lets a compressed stream be a tar
  // archive (an archive always may be).
  bool Open(Packing packing, bool tar, std::string* why) {
    if (a_ == nullptr) {
      *why = "libarchive cannot start";
      return false;
    }
    // Only the filters and formats asked for: libarchive would also read a
    // CD as an archive of its files, and run outside programs for others.
    for (auto* filter :
         {api_->read_support_filter_gzip, api_->read_support_filter_bzip2, api_->read_support_filter_xz,
          api_->read_support_filter_lzma, api_->read_support_filter_zstd, api_->read_support_filter_lzip})
      filter(a_);
    if (tar || packing != Packing::kCompressed) api_->read_support_format_tar(a_);
    if (packing == Packing::kCompressed) {
      api_->read_support_format_raw(a_);
    } else {
      for (auto* format :
           {api_->read_support_format_zip, api_->read_support_format_7zip, api_->read_support_format_rar,
            api_->read_support_format_rar5, api_->read_support_format_lha, api_->read_support_format_cab})
        format(a_);
    }
    api_->read_set_read_callback(a_, &FeedRead);
    api_->read_set_skip_callback(a_, &FeedSkip);
    api_->read_set_seek_callback(a_, &FeedSeek);
    api_->read_set_callback_data(a_, &feed_);
    if (api_->read_open1(a_) != ARCHIVE_OK) {
      *why = Error("the archive cannot be read");
      return false;
    }
    return true;
  }

  // The next member's header: 1, 0 at the end, -1 with *why set.
  int Next(struct archive_entry** entry, std::string* why) {
    const int r = api_->read_next_header(a_, entry);
    if (r == ARCHIVE_EOF) return 0;
    if (r == ARCHIVE_OK || r == ARCHIVE_WARN) return 1;
    *why = Error("damaged archive");
    return -1;
  }

  // The next block of the current member: 1, 0 at its end, -1 with *why.
  int Data(const void** bytes, size_t* n, la_int64_t* offset, std::string* why) {
    const int r = api_->read_data_block(a_, bytes, n, offset);
    if (r == ARCHIVE_EOF) return 0;
    if (r == ARCHIVE_OK) return 1;
    *why = Error("damaged member");
    return -1;
  }

  // What libarchive said went wrong, on one line; `fallback` if nothing.
  // A stream that ends too soon is said to be cut short, whatever the
  // decoder calls it.
  std::string Error(const char* fallback) const {
    if (feed_.error != 0) return std::string("reading the archive: ") + std::strerror(feed_.error);
    const char* said = api_->error_string(a_);
    std::string line = said != nullptr && *said != '\0' ? said : fallback;
    if (line.find("runcated") != std::string::npos ||
        line.find("No progress is possible") != std::string::npos)
      line = "cut short (" + line + ")";
    std::string one;
    for (const char c : line) {
      const bool space = static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ';
      if (!space)
        one += c;
      else if (!one.empty() && one.back() != ' ')
        one += ' ';
    }
    while (!one.empty() && one.back() == ' ') one.pop_back();
    return one;
  }

  [[nodiscard]] bool Raw() const { return api_->format(a_) == ARCHIVE_FORMAT_RAW; }
  // Reads the rest of a member that is passed over, where leaving it to
  // libarchive's skip fails: in a solid 7z folder, skipping two members or
  // more runs off the end of the folder. False with *why set.
  bool PassOver(std::string* why) {
    if (api_->format(a_) != ARCHIVE_FORMAT_7ZIP) return true;
    const void* bytes = nullptr;
    size_t n = 0;
    la_int64_t offset = 0;
    int r = 0;
    while ((r = Data(&bytes, &n, &offset, why)) > 0) {
    }
    return r == 0;
  }
  // True when the archive is itself in a compressed stream (a .tar.xz).
  [[nodiscard]] bool Filtered() const { return api_->filter_count(a_) > 1; }
  [[nodiscard]] bool Gzip() const { return api_->filter_code(a_, 0) == ARCHIVE_FILTER_GZIP; }
  // The outermost filter's name ("xz"), for a stream's messages.
  [[nodiscard]] std::string Filter() const {
    const int count = api_->filter_count(a_);
    const char* name = count > 1 ? api_->filter_name(a_, 0) : nullptr;
    return name != nullptr ? name : "compressed";
  }
  [[nodiscard]] const ArchiveApi& Functions() const { return *api_; }

 private:
  std::shared_ptr<const ArchiveApi> api_;
  struct archive* a_;
  Feed feed_;
};

// Reads the current member whole into a sink: its first bytes are already
// in `held`. nullptr with *why set when it cannot be.
std::unique_ptr<FileBlockReader> UnpackRest(Reader& reader, const std::string& label, std::vector<Block> held,
                                            uint64_t declared, uint64_t limit, Crc* crc, std::string* why) {
  Sink sink(label, declared, limit);
  sink.SumInto(crc);
  for (const Block& b : held) {
    if (!sink.Put(b.offset, b.bytes.data(), b.bytes.size(), why)) return nullptr;
  }
  held.clear();
  for (;;) {
    const void* bytes = nullptr;
    size_t n = 0;
    la_int64_t offset = 0;
    const int r = reader.Data(&bytes, &n, &offset, why);
    if (r < 0) return nullptr;
    if (r == 0) break;
    if (!sink.Put(static_cast<uint64_t>(offset), static_cast<const uint8_t*>(bytes), n, why)) return nullptr;
  }
  if (declared > sink.Size()) {
    *why = "cut short: " + std::to_string(sink.Size()) + " of " + std::to_string(declared) + " bytes";
    return nullptr;
  }
  return sink.Finish(why);
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// False with *why when an archive whose end can be checked before it is
// read is cut short: a zip's central directory, a cabinet's own size.
bool EndsWhole(BlockReader& file, std::string* why) {
  uint8_t head[12] = {};
  if (!file.ReadExact(0, head, sizeof head)) return true;
  if (std::memcmp(head, "PK\x03\x04", 4) == 0) {
    // The end of central directory record: in the last 22 bytes, or
    // before a comment of up to 65535 bytes.
    const uint64_t span = std::min<uint64_t>(file.Size(), 22 + 65535);
    std::vector<uint8_t> tail(static_cast<size_t>(span));
    if (!file.ReadExact(file.Size() - span, tail.data(), tail.size())) return true;
    for (size_t k = tail.size() >= 22 ? tail.size() - 22 + 1 : 0; k-- > 0;) {
      if (std::memcmp(tail.data() + k, "PK\x05\x06", 4) == 0) return true;
    }
    *why = "the zip archive is cut short (its central directory is missing)";
    return false;
  }
  if (std::memcmp(head, "MSCF\0\0\0\0", 8) == 0 && Le32(head + 8) > file.Size()) {
    *why = "the cabinet is cut short (" + std::to_string(file.Size()) + " of " +
           std::to_string(Le32(head + 8)) + " bytes)";
    return false;
  }
  return true;
}

// True when a gzip file's trailer (CRC-32 and size of its last member)
// matches what `crc` summed.
bool GzipTrailerMatches(BlockReader& file, const Crc& crc) {
  uint8_t trailer[8] = {};
  if (file.Size() < sizeof trailer || !file.ReadExact(file.Size() - sizeof trailer, trailer, sizeof trailer))
    return false;
  return Le32(trailer) == static_cast<uint32_t>(crc.value) &&
         Le32(trailer + 4) == static_cast<uint32_t>(crc.at);
}

// Clears *members and puts `prefix` before *why: false.
bool Fail(std::vector<UnpackedMember>* members, const std::string& prefix, std::string* why) {
  members->clear();
  *why = prefix + *why;
  return false;
}

}  // namespace

namespace {

bool UnpackMembersAs(BlockReader& file, Packing packing, bool tar, const MemberChoice& choice,
                     std::vector<UnpackedMember>* members, std::string* why) {
  members->clear();
  const std::shared_ptr<const ArchiveApi> api = Api(why);
  if (api == nullptr) return false;
  if (!EndsWhole(file, why)) return false;
  Reader reader(api, file);
  if (!reader.Open(packing, tar, why)) return false;
  std::string encrypted;  // the first encrypted member passed over
  std::string skipped;    // why the first member that looked like an image could not be read
  uint64_t count = 0;
  uint64_t passed = 0;  // images passed over, as choice.skip asks
  bool at_end = false;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int next = reader.Next(&entry, why);
    if (next < 0) {
      members->clear();
      return false;
    }
    if (next == 0) {
      at_end = true;
      break;
    }
    if (++count > kMaxMembers) {
      members->clear();
      *why = "no image among the first " + std::to_string(kMaxMembers) + " members";
      if (!choice.name.empty())
        *why = "no member " + Shown(choice.name) + " among the first " + std::to_string(kMaxMembers) +
               " members";
      return false;
    }
    const ArchiveApi& f = reader.Functions();
    const bool raw = reader.Raw();
    if (!raw && f.entry_filetype(entry) != AE_IFREG) continue;
    const char* path = f.entry_pathname(entry);
    const std::string name = raw || path == nullptr ? "" : path;
    const bool named = !choice.name.empty() && !raw;
    if (named && !NamesMember(choice.name, name)) {
      if (!reader.PassOver(why)) return Fail(members, "member " + Shown(name) + ": ", why);
      continue;
    }
    const std::string shown = raw ? reader.Filter() + " stream" : "member " + Shown(name);
    if (f.entry_is_encrypted(entry) != 0) {
      if (named) {
        *why = shown + " is encrypted (no password is asked for)";
        return false;
      }
      if (encrypted.empty()) encrypted = shown + " is encrypted (no password is asked for)";
      continue;
    }
    const uint64_t declared = f.entry_size_is_set(entry) != 0
                                  ? static_cast<uint64_t>(std::max<la_int64_t>(f.entry_size(entry), 0))
                                  : 0;
    if (declared > choice.unpack_limit) {
      members->clear();
      *why =
          shown + " unpacks to more than --unpack-limit (" + std::to_string(choice.unpack_limit) + " bytes)";
      return false;
    }
    // The first bytes, to tell whether the member is an image at all.
    std::vector<Block> held;
    std::vector<uint8_t> head;
    bool ended = false;
    while (head.size() < kHeadBytes) {
      const void* bytes = nullptr;
      size_t n = 0;
      la_int64_t offset = 0;
      const int r = reader.Data(&bytes, &n, &offset, why);
      if (r < 0) return Fail(members, shown + ": ", why);
      if (r == 0) {
        ended = true;
        break;
      }
      const auto at = static_cast<uint64_t>(offset);
      // A block may be empty (its pointer null): the end of a sparse member.
      const auto* first = static_cast<const uint8_t*>(bytes);
      held.push_back({at, n == 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(first, first + n)});
      if (at < kHeadBytes) {
        if (head.size() < at) head.resize(static_cast<size_t>(at));
        const size_t keep = static_cast<size_t>(std::min<uint64_t>(n, kHeadBytes - at));
        if (head.size() < at + keep) head.resize(static_cast<size_t>(at + keep));
        if (keep > 0) std::memcpy(head.data() + at, bytes, keep);
      } else {
        head.resize(kHeadBytes);
      }
    }
    if (!raw && !named) {
      const uint64_t seen = held.empty() ? 0 : held.back().offset + held.back().bytes.size();
      HeadReader look(head, declared > 0 ? declared : ended ? seen : UINT64_MAX >> 1);
      if (!choice.is_image || !choice.is_image(look) || (!choice.every && passed++ < choice.skip)) {
        if (!ended && !reader.PassOver(why)) return Fail(members, shown + ": ", why);
        continue;
      }
    }
    Crc crc;
    const bool sum = raw && reader.Gzip() && ZlibCrc(&crc.update);
    std::unique_ptr<FileBlockReader> bytes =
        UnpackRest(reader, name, std::move(held), declared, choice.unpack_limit, sum ? &crc : nullptr, why);
    if (bytes != nullptr && sum && crc.whole && !GzipTrailerMatches(file, crc)) {
      *why = "gzip stream: CRC failure (the unpacked bytes do not match the stream's CRC-32 and size)";
      return false;
    }
    if (bytes == nullptr) {
      const bool limit = why->starts_with("the member") || why->find("$TMPDIR") != std::string::npos;
      *why = limit ? *why : shown + ": " + *why;
      if (!choice.every || limit || named) {
        members->clear();
        return false;
      }
      if (skipped.empty()) skipped = *why;
      continue;
    }
    members->push_back({name, std::shared_ptr<FileBlockReader>(std::move(bytes))});
    if (!choice.every || named) break;
  }
  // A stream's check (gzip's CRC, xz's) covers a .tar.xz's members only
  // once the stream has been read to its end.
  if (!members->empty() && !at_end && reader.Filtered() && !reader.Raw()) {
    for (;;) {
      struct archive_entry* entry = nullptr;
      const int next = reader.Next(&entry, why);
      if (next == 0) break;
      if (next < 0 || ++count > kMaxMembers) {
        if (next > 0) *why = "more than " + std::to_string(kMaxMembers) + " members";
        return Fail(members, reader.Filter() + " stream: ", why);
      }
    }
  }
  if (!members->empty()) return true;
  if (!choice.name.empty()) {
    *why = "no member " + Shown(choice.name) + " in the archive";
  } else if (!skipped.empty()) {
    *why = skipped;
  } else if (!encrypted.empty()) {
    *why = encrypted;
  } else {
    *why = count == 0 ? kEmpty : "no member of the archive holds an image";
  }
  return false;
}

}  // namespace

bool UnpackMembers(BlockReader& file, Packing packing, const MemberChoice& choice,
                   std::vector<UnpackedMember>* members, std::string* why) {
  if (UnpackMembersAs(file, packing, true, choice, members, why)) return true;
  // An image that begins with a block of zeros (a CD's system area, a disk
  // without a boot record) reads as an empty tar archive: it is read raw.
  if (packing != Packing::kCompressed || *why != kEmpty) return false;
  return UnpackMembersAs(file, packing, false, choice, members, why);
}

std::string_view PackedFormats() {
  return "gzip, xz, bzip2, zstd, lzip; zip, 7z, rar, lha, cab, tar (through libarchive)";
}

#endif

}  // namespace norvask::images

// The floor of the benchmarks: the least work that lists every entry of a tree
// with its name, size and date, to compare norvask and its peers with.
//
//   floor DIR        a host tree: getdents64 and one fstatat per entry
//   floor --xattr DIR  the same with one user.DOSATTRIB look-up (getxattrat)
//                    per file and directory: the least a listing that honours
//                    that attribute can ask of the kernel
//   floor --fat IMG  a FAT12/16/32 image (a bare file system)
//
// Both walk iteratively with an explicit stack, write a heading line for each
// directory and one line per entry into a 64 KiB buffer, and hand the buffer
// to standard output when it is nearly full. Nothing is sorted and nothing is
// allocated per entry; a directory costs one path string on the stack.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Standard output through one 64 KiB buffer; short writes are looped.
class Out {
 public:
  ~Out() { Flush(); }
  void Put(std::string_view s) {
    if (s.size() > sizeof buf_ - used_) Flush();
    if (s.size() > sizeof buf_) {
      WriteAll(s.data(), s.size());
      return;
    }
    std::memcpy(buf_ + used_, s.data(), s.size());
    used_ += s.size();
  }
  // Room for one line of at most n bytes, to be committed with Commit.
  char* Reserve(size_t n) {
    if (n > sizeof buf_ - used_) Flush();
    return buf_ + used_;
  }
  void Commit(const char* end) { used_ = static_cast<size_t>(end - buf_); }
  void Flush() {
    WriteAll(buf_, used_);
    used_ = 0;
  }

 private:
  static void WriteAll(const char* p, size_t n) {
    while (n != 0) {
      const ssize_t w = write(1, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) _exit(1);
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  char buf_[65536] = {};
  size_t used_ = 0;
};

constexpr const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec???";

char* PutNumber(char* p, uint64_t n, int width) {
  char tmp[24];
  int len = 0;
  do {
    tmp[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  for (int i = len; i < width; ++i) *p++ = ' ';
  while (len != 0) *p++ = tmp[--len];
  return p;
}

char* PutTwo(char* p, int n) {
  *p++ = static_cast<char>('0' + n / 10 % 10);
  *p++ = static_cast<char>('0' + n % 10);
  return p;
}

// "NAME  SIZE  dd Mon yy hh:mm\n"; a directory gets "<DIR>" for its size.
void PutLine(Out& out, std::string_view name, bool dir, uint64_t size, int year, int month, int day, int hour,
             int minute) {
  char* p = out.Reserve(name.size() + 64);
  std::memcpy(p, name.data(), name.size());
  p += name.size();
  for (size_t i = name.size(); i < 13; ++i) *p++ = ' ';
  if (dir) {
    constexpr std::string_view kDir = "     <DIR>";
    p = std::copy(kDir.begin(), kDir.end(), p);
  } else {
    p = PutNumber(p, size, 10);
  }
  *p++ = ' ';
  *p++ = ' ';
  p = PutTwo(p, day);
  *p++ = ' ';
  const int m = (month >= 1 && month <= 12) ? month - 1 : 12;
  std::memcpy(p, kMonths + static_cast<std::ptrdiff_t>(3 * m), 3);
  p += 3;
  *p++ = ' ';
  p = PutTwo(p, year % 100);
  *p++ = ' ';
  p = PutTwo(p, hour);
  *p++ = ':';
  p = PutTwo(p, minute);
  *p++ = '\n';
  out.Commit(p);
}

void PutHeading(Out& out, std::string_view prefix, std::string_view path) {
  out.Put("\n");
  out.Put(prefix);
  out.Put(path);
  out.Put("\n");
}

// --- Host tree ------------------------------------------------------------

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

#if !defined(SYS_getxattrat) && (defined(__x86_64__) || defined(__aarch64__))
#define SYS_getxattrat 464
#endif

// The user.DOSATTRIB look-up of an entry; its value, if any, is not used.
void LookUpDosAttrib(int dir_fd, const char* name) {
  struct {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
  } args{};
  char value[16];
  args.value = reinterpret_cast<uintptr_t>(value);
  args.size = sizeof value;
  syscall(SYS_getxattrat, dir_fd, name, AT_SYMLINK_NOFOLLOW, "user.DOSATTRIB", &args, sizeof args);
}

int WalkHost(const char* root_path, bool xattr) {
  const int root = open(root_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    std::perror(root_path);
    return 2;
  }
  Out out;
  alignas(8) static char dents[32768];
  std::vector<std::string> stack{"."};
  std::string path;
  while (!stack.empty()) {
    path = std::move(stack.back());
    stack.pop_back();
    const int fd = openat(root, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    PutHeading(out, "", path);
    for (;;) {
      const long n = syscall(SYS_getdents64, fd, dents, sizeof dents);
      if (n <= 0) break;
      for (long off = 0; off < n;) {
        const auto* d = reinterpret_cast<const LinuxDirent64*>(dents + off);
        off += d->d_reclen;
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        struct stat st {};
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        struct tm tm {};
        localtime_r(&st.st_mtime, &tm);
        const bool dir = S_ISDIR(st.st_mode);
        if (xattr && (dir || S_ISREG(st.st_mode))) LookUpDosAttrib(fd, name);
        PutLine(out, name, dir, static_cast<uint64_t>(st.st_size), tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min);
        if (dir) stack.push_back(path + "/" + name);
      }
    }
    close(fd);
  }
  close(root);
  return 0;
}

// --- FAT image --------------------------------------------------------------

uint32_t Le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

struct Fat {
  int fd = -1;
  int bits = 0;  // 12, 16 or 32
  uint32_t bytes_per_cluster = 0;
  uint64_t root_offset = 0;  // FAT12/16: the fixed root directory
  uint32_t root_bytes = 0;
  uint32_t root_cluster = 0;  // FAT32
  uint64_t data_offset = 0;
  uint32_t clusters = 0;  // data clusters, numbered 2 to clusters + 1
  std::vector<uint8_t> table;
  std::vector<bool> seen;  // directories already taken, by first cluster

  Fat() = default;
  Fat(const Fat&) = delete;
  Fat& operator=(const Fat&) = delete;
  ~Fat() {
    if (fd >= 0) close(fd);
  }

  // The cluster after c, or 0 at the end of the chain or on a bad entry.
  [[nodiscard]] uint32_t Next(uint32_t c) const {
    uint32_t v;
    if (bits == 12) {
      const uint32_t pair = Le16(&table[c + c / 2]);
      v = (c & 1) ? pair >> 4 : pair & 0xFFF;
    } else if (bits == 16) {
      v = Le16(&table[size_t{2} * c]);
    } else {
      v = Le32(&table[size_t{4} * c]) & 0x0FFFFFFF;
    }
    return (v >= 2 && v < clusters + 2) ? v : 0;
  }
};

bool OpenFat(const char* image, Fat& f) {
  f.fd = open(image, O_RDONLY | O_CLOEXEC);
  uint8_t b[512];
  if (f.fd < 0 || pread(f.fd, b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return false;
  const uint32_t bps = Le16(b + 11);
  const uint32_t spc = b[13];
  const uint32_t reserved = Le16(b + 14);
  const uint32_t nfats = b[16];
  const uint32_t root_entries = Le16(b + 17);
  const uint32_t total = Le16(b + 19) != 0 ? Le16(b + 19) : Le32(b + 32);
  const uint32_t fat_sectors = Le16(b + 22) != 0 ? Le16(b + 22) : Le32(b + 36);
  if (bps < 512 || bps > 4096 || (bps & (bps - 1)) || spc == 0 || (spc & (spc - 1)) || reserved == 0 ||
      nfats == 0 || fat_sectors == 0)
    return false;
  const uint32_t root_sectors = (root_entries * 32 + bps - 1) / bps;
  const uint64_t meta = reserved + uint64_t{nfats} * fat_sectors + root_sectors;
  if (meta >= total) return false;
  f.clusters = static_cast<uint32_t>((total - meta) / spc);
  f.bits = f.clusters < 4085 ? 12 : f.clusters < 65525 ? 16 : 32;
  if (Le16(b + 22) == 0) f.bits = 32;
  f.bytes_per_cluster = bps * spc;
  f.root_offset = (reserved + uint64_t{nfats} * fat_sectors) * bps;
  f.root_bytes = root_sectors * bps;
  f.root_cluster = f.bits == 32 ? Le32(b + 44) : 0;
  f.data_offset = meta * bps;
  if (f.bits == 32 && (f.root_cluster < 2 || f.root_cluster >= f.clusters + 2)) return false;
  const uint64_t need = f.bits == 12 ? ((f.clusters + 2ull) * 3 + 1) / 2 : (f.clusters + 2ull) * f.bits / 8;
  if (need > uint64_t{fat_sectors} * bps) return false;
  f.table.resize(need + 2);  // a FAT12 pair read at the last entry stays inside
  f.seen.resize(f.clusters + 2);
  return pread(f.fd, f.table.data(), need, static_cast<off_t>(uint64_t{reserved} * bps)) ==
         static_cast<ssize_t>(need);
}

// 8.3 name of a directory entry, "NAME.EXT" or "NAME"; returns its length.
size_t EntryName(const uint8_t* e, char* name) {
  size_t n = 0;
  for (int i = 0; i < 8 && e[i] != ' '; ++i)
    name[n++] = static_cast<char>(i == 0 && e[0] == 0x05 ? 0xE5 : e[i]);
  if (e[8] != ' ') {
    name[n++] = '.';
    for (int i = 8; i < 11 && e[i] != ' '; ++i) name[n++] = static_cast<char>(e[i]);
  }
  return n;
}

struct PendingDir {
  uint32_t cluster;  // 0 for the root
  std::string path;
};

// Lists the entries in buf; returns false at the end-of-directory mark.
// A subdirectory is taken once: a damaged image cannot make the walk go round.
bool ListEntries(Out& out, Fat& f, const uint8_t* buf, size_t n, const PendingDir& dir,
                 std::vector<PendingDir>& stack) {
  char name[12];
  for (size_t off = 0; off + 32 <= n; off += 32) {
    const uint8_t* e = buf + off;
    if (e[0] == 0) return false;
    const uint8_t attr = e[11];
    if (e[0] == 0xE5 || attr == 0x0F || (attr & 0x08)) continue;
    const size_t len = EntryName(e, name);
    const std::string_view nm(name, len);
    if (nm == "." || nm == "..") continue;
    const uint32_t date = Le16(e + 24);
    const uint32_t time = Le16(e + 22);
    const bool is_dir = (attr & 0x10) != 0;
    PutLine(out, nm, is_dir, Le32(e + 28), static_cast<int>(1980 + (date >> 9)),
            static_cast<int>(date >> 5 & 15), static_cast<int>(date & 31), static_cast<int>(time >> 11),
            static_cast<int>(time >> 5 & 63));
    if (is_dir) {
      const uint32_t c = Le16(e + 26) | Le16(e + 20) << 16;
      if (c >= 2 && c < f.clusters + 2 && !f.seen[c]) {
        f.seen[c] = true;
        stack.push_back({c, dir.path + "\\" + std::string(nm)});
      }
    }
  }
  return true;
}

int WalkFat(const char* image) {
  Fat f;
  if (!OpenFat(image, f)) {
    std::fprintf(stderr, "%s: no FAT file system\n", image);
    return 2;
  }
  Out out;
  constexpr size_t kRun = 65536;
  std::vector<uint8_t> buf(std::max<size_t>(kRun, std::max(f.bytes_per_cluster, f.root_bytes)));
  std::vector<PendingDir> stack{{f.root_cluster, ""}};
  f.seen[f.root_cluster] = true;
  while (!stack.empty()) {
    const PendingDir dir = std::move(stack.back());
    stack.pop_back();
    PutHeading(out, "D:", dir.path.empty() ? "\\" : std::string_view(dir.path));
    if (dir.cluster == 0) {
      if (pread(f.fd, buf.data(), f.root_bytes, static_cast<off_t>(f.root_offset)) == f.root_bytes)
        ListEntries(out, f, buf.data(), f.root_bytes, dir, stack);
      continue;
    }
    // Follow the chain, reading each run of consecutive clusters in one go;
    // a chain longer than the volume has a loop and ends there.
    uint32_t c = dir.cluster;
    uint32_t steps = 0;
    bool more = c >= 2 && c < f.clusters + 2;
    while (more && steps <= f.clusters) {
      const uint32_t first = c;
      uint32_t run = 1;
      uint32_t next = f.Next(c);
      while (next == c + 1 && (run + 1) * size_t{f.bytes_per_cluster} <= kRun) {
        c = next, ++run, next = f.Next(c);
      }
      steps += run;
      const size_t bytes = size_t{run} * f.bytes_per_cluster;
      const auto at = static_cast<off_t>(f.data_offset + uint64_t{first - 2} * f.bytes_per_cluster);
      if (pread(f.fd, buf.data(), bytes, at) != static_cast<ssize_t>(bytes)) break;
      more = ListEntries(out, f, buf.data(), bytes, dir, stack) && next != 0;
      c = next;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--fat") == 0) return WalkFat(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--xattr") == 0) return WalkHost(argv[2], true);
  if (argc == 2 && argv[1][0] != '-') return WalkHost(argv[1], false);
  std::fprintf(stderr, "usage: floor [--xattr] DIR | floor --fat IMAGE\n");
  return 2;
}

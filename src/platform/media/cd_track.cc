// A raw CD sector (2352 bytes; 2448 with 96 bytes of subchannel after it):
//
//   offset size  field
//   ------ ----  ------------------------------------------------------------
//      0    12   sync: 00, ten FF, 00
//     12     3   the sector's disc address as minutes, seconds, frames in
//                BCD, 75 frames a second, address 0 at 00:02:00
//     15     1   mode: 1 (data at 16) or 2 (XA: an 8-byte subheader, form 1
//                data at 24)
//     16  2336   the rest: data, error codes
//
// A multisession disc: each session is a volume of its own (volume
// descriptors at its sector 16, addresses counted from the disc's start, so
// a later session's tree may name files of an earlier one). A recorder
// leaves a gap between the end of one session and the start of the next: the
// lead-out (6750 sectors after the first session, 2250 after later ones),
// the next lead-in (4500) and the first track's pregap (150); so the next
// session begins 11400 or 6900 sectors after the last one ends, a few more
// where the track was padded or closed with run-out blocks.
#include "platform/media/cd_track.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "platform/byte_order.h"

namespace norvask {
namespace {

constexpr uint64_t kSector = 2048;
constexpr uint64_t kFirstDescriptor = 16;
constexpr int kMaxDescriptors = 64;
// The farthest past the end of one session that the next may begin: the
// first gap and padding of up to 300 sectors.
constexpr uint64_t kWidestGap = 11400 + 300;
constexpr std::array<uint8_t, 12> kSync = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};

// Two BCD digits as a number; -1 when they are not.
int Bcd(uint8_t b) { return (b >> 4) > 9 || (b & 15) > 9 ? -1 : (b >> 4) * 10 + (b & 15); }

// The disc address in the header `h` (minutes, seconds, frames), or -1.
int64_t HeaderAddress(const uint8_t* h) {
  const int m = Bcd(h[0]);
  const int s = Bcd(h[1]);
  const int f = Bcd(h[2]);
  if (m < 0 || s < 0 || s >= 60 || f < 0 || f >= 75) return -1;
  return (static_cast<int64_t>(m) * 60 + s) * 75 + f - 150;
}

// The primary volume descriptor of a session: its volume size and root.
struct Primary {
  uint64_t sector = 0;  // where it stands
  uint32_t space = 0;   // the volume's size in blocks, counted from the disc's start
  uint32_t root = 0;    // the root directory's first block
};

// The first primary descriptor among those from sector `first` on, with
// 2048-byte blocks; false when there is none.
bool FindPrimary(BlockReader& r, uint64_t first, Primary* p) {
  std::array<uint8_t, kSector> d{};
  for (int k = 0; k < kMaxDescriptors; ++k) {
    const uint64_t at = first + static_cast<uint64_t>(k);
    if (!r.ReadExact(at * kSector, d.data(), d.size())) return false;
    if (std::memcmp(d.data() + 1, "CD001", 5) != 0 || d[0] == 255) return false;
    if (d[0] != 1) continue;
    const uint8_t* root = d.data() + 156;
    if (Le16(d.data() + 128) != kSector || root[0] < 34 || (root[25] & 0x02) == 0) return false;
    *p = {at, Le32(d.data() + 80), Le32(root + 2)};
    return true;
  }
  return false;
}

// True when block `at` of r begins with a "." record whose extent is
// `extent`: where a root directory that names itself stands.
bool DotAt(BlockReader& r, uint64_t at, uint32_t extent) {
  std::array<uint8_t, 34> rec{};
  return r.ReadExact(at * kSector, rec.data(), rec.size()) && rec[0] >= 34 && (rec[25] & 0x02) != 0 &&
         rec[32] == 1 && rec[33] == 0 && Le32(rec.data() + 2) == extent;
}

// Another reader in 2048-byte blocks, moved about: blocks [16, 16 + count)
// come from [from, from + count); every other block b >= body from b - body,
// and blocks below body (but for the first ones) cannot be read.
class SectorMap final : public BlockReader {
 public:
  SectorMap(std::shared_ptr<BlockReader> base, uint64_t from, uint64_t count, uint64_t body, uint64_t size)
      : base_(std::move(base)), from_(from), count_(count), body_(body), size_(size) {}

  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override {
    auto* out = static_cast<uint8_t*>(buf);
    if (offset >= size_) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    size_t done = 0;
    while (done < n) {
      const uint64_t at = offset + done;
      const uint64_t block = at / kSector;
      uint64_t source = 0;
      uint64_t run_end = 0;  // the first block past those that map alike
      if (block >= kFirstDescriptor && block < kFirstDescriptor + count_) {
        source = from_ + (block - kFirstDescriptor);
        run_end = kFirstDescriptor + count_;
      } else if (block >= body_) {
        source = block - body_;
        run_end = block < kFirstDescriptor && count_ > 0 ? kFirstDescriptor : UINT64_MAX;
      } else {
        return done == 0 ? -EIO : static_cast<int64_t>(done);
      }
      const uint64_t room = run_end == UINT64_MAX ? UINT64_MAX : run_end * kSector - at;
      const auto take = static_cast<size_t>(std::min<uint64_t>(n - done, room));
      const int64_t got = base_->ReadAt(source * kSector + at % kSector, out + done, take);
      if (got < 0) return done == 0 ? got : static_cast<int64_t>(done);
      done += static_cast<size_t>(got);
      if (static_cast<size_t>(got) < take) break;
    }
    return static_cast<int64_t>(done);
  }
  [[nodiscard]] uint64_t Size() const override { return size_; }

 private:
  std::shared_ptr<BlockReader> base_;
  uint64_t from_, count_, body_, size_;
};

}  // namespace

const CdTrack* ShownTrack(std::span<const CdTrack> tracks) {
  const CdTrack* shown = nullptr;
  for (const CdTrack& t : tracks) {
    if (t.data && (shown == nullptr || t.session > shown->session)) shown = &t;
  }
  return shown;
}

bool IsRawSectorDump(BlockReader& file, SectorFormat* format) {
  for (const uint32_t stride : {2352u, 2448u}) {
    std::array<uint8_t, 16> first{};
    std::array<uint8_t, 16> sixteenth{};
    if (!file.ReadExact(0, first.data(), first.size()) ||
        !file.ReadExact(uint64_t{16} * stride, sixteenth.data(), sixteenth.size()))
      return false;
    if (std::memcmp(first.data(), kSync.data(), kSync.size()) != 0) return false;
    if (std::memcmp(sixteenth.data(), kSync.data(), kSync.size()) != 0) continue;
    const int64_t a = HeaderAddress(first.data() + 12);
    const int64_t b = HeaderAddress(sixteenth.data() + 12);
    const uint8_t mode = first[15];
    if (a < -150 || b != a + 16 || (mode != 1 && mode != 2) || sixteenth[15] != mode) continue;
    *format = {stride, mode == 1 ? 16u : 24u};
    return true;
  }
  return false;
}

std::shared_ptr<BlockReader> OpenCdTrack(std::unique_ptr<BlockReader> file, const CdTrack& track) {
  int64_t address = track.disc_address;
  if (address < 0 && track.format.sector_bytes >= 2352) {
    std::array<uint8_t, 16> head{};
    if (file->ReadExact(track.file_offset, head.data(), head.size()) &&
        std::memcmp(head.data(), kSync.data(), kSync.size()) == 0)
      address = HeaderAddress(head.data() + 12);
  }
  std::shared_ptr<BlockReader> sectors =
      RawSectorReader::FromByte(std::move(file), track.format, track.file_offset, track.sectors);
  Primary p;
  if (address <= 0 || !FindPrimary(*sectors, kFirstDescriptor, &p)) return sectors;
  const uint64_t descriptors = p.sector - kFirstDescriptor + 1;
  const auto start = static_cast<uint64_t>(address);
  if (start < kFirstDescriptor + descriptors || DotAt(*sectors, p.root, p.root) || p.root < start ||
      !DotAt(*sectors, p.root - start, p.root))
    return sectors;
  const uint64_t size = (start * kSector) + sectors->Size();
  return std::make_shared<SectorMap>(std::move(sectors), kFirstDescriptor, descriptors, start, size);
}

std::shared_ptr<BlockReader> ShowLastSession(std::shared_ptr<BlockReader> medium) {
  Primary first;
  if (!FindPrimary(*medium, kFirstDescriptor, &first)) return medium;
  const uint64_t blocks = medium->Size() / kSector;
  uint64_t end = first.space;
  uint64_t shown = 0;  // the primary descriptor of the last session found
  for (int session = 2; session <= 99 && end + kFirstDescriptor < blocks; ++session) {
    bool found = false;
    for (uint64_t s = end; s <= end + kWidestGap && s + kFirstDescriptor < blocks && !found; ++s) {
      std::array<uint8_t, 6> id{};
      if (!medium->ReadExact((s + kFirstDescriptor) * kSector, id.data(), id.size())) break;
      if (id[0] != 1 || std::memcmp(id.data() + 1, "CD001", 5) != 0) continue;
      Primary p;
      if (!FindPrimary(*medium, s + kFirstDescriptor, &p) || p.sector != s + kFirstDescriptor) continue;
      // The volume's size counts from the disc's start, or (as some
      // recorders write it) from the session's.
      const uint64_t session_end = p.space > p.sector ? p.space : s + p.space;
      if (p.root < s || p.root >= session_end || !DotAt(*medium, p.root, p.root)) continue;
      shown = p.sector;
      end = session_end;
      found = true;
    }
    if (!found) break;
  }
  if (shown == 0) return medium;
  const uint64_t size = medium->Size();
  return std::make_shared<SectorMap>(std::move(medium), shown, 1, 0, size);
}

}  // namespace norvask

#include "platform/names/dos_names.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/short_string.h"

namespace norvask {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The characters of DOS names in byte order; a basis packs each as its place
// here plus one (0 ends a part), 6 bits, so that packed bases sort as text.
constexpr std::string_view kDosChars = "!#$%&'()-0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`{}~";
constexpr int kBaseChars = 6;
constexpr int kExtChars = 3;

// The tail widths: up to 7 digits ("~1000000" keeps no character of the base).
constexpr uint32_t kMaxTail = 9999999;
// How far ahead a later reading looks for a name of the first one, past names
// removed in between.
constexpr size_t kWindow = 64;
constexpr int kFarLooks = 64;

struct Basis {
  char base[kBaseChars];
  uint8_t base_len;
  char ext[kExtChars];
  uint8_t ext_len;

  [[nodiscard]] std::string_view Base() const { return {base, base_len}; }
  [[nodiscard]] std::string_view Ext() const { return {ext, ext_len}; }
};

// Each byte's place in kDosChars plus one, 0 for any other byte.
constexpr auto kDosCodes = [] {
  std::array<uint8_t, 256> codes{};
  for (size_t i = 0; i < kDosChars.size(); ++i)
    codes[static_cast<unsigned char>(kDosChars[i])] = static_cast<uint8_t>(i + 1);
  return codes;
}();

// Each byte upper-cased when that makes a character of DOS names, else 0.
constexpr auto kShortChars = [] {
  std::array<char, 256> up{};
  for (int c = 0; c < 256; ++c) {
    const char u = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (kDosCodes[static_cast<unsigned char>(u)] != 0) up[static_cast<size_t>(c)] = u;
  }
  return up;
}();

// What a byte becomes in a basis, as its code in kDosCodes: its kShortChars
// form, "_" for a byte DOS does not allow (every byte from 0x80 on too), 0
// for the dot and the space, which are dropped.
constexpr auto kBasisCodes = [] {
  std::array<uint8_t, 256> codes{};
  for (int c = 0; c < 256; ++c) {
    const char u = kShortChars[static_cast<size_t>(c)];
    const char put = u != '\0' ? u : '_';
    codes[static_cast<size_t>(c)] = c == '.' || c == ' ' ? 0 : kDosCodes[static_cast<unsigned char>(put)];
  }
  return codes;
}();

// `part` the way a basis is made, packed in cap codes of 6 bits: letters
// upper-cased, dots and spaces dropped, one "_" for any other character that
// DOS does not allow (one per UTF-8 sequence, not one per byte); 0 for none.
uint64_t PackPart(std::string_view part, int cap) {
  uint64_t v = 0;
  int len = 0;
  bool after_high = false;
  for (const char ch : part) {
    if (len == cap) break;
    const auto c = static_cast<unsigned char>(ch);
    const uint8_t code = kBasisCodes[c];
    // A byte of 0x80 to 0xBF after another high byte goes on a UTF-8 sequence.
    const bool skip = code == 0 || (after_high && c >= 0x80 && c < 0xC0);
    after_high = c >= 0x80;
    if (!skip) v = v << 6 | code, ++len;
  }
  return v << (6 * (cap - len));
}

// The basis of a long name, packed: the part before the last dot (leading
// dots dropped) in 6 codes, an empty one "_", then the part after it in 3.
uint64_t PackedBasis(std::string_view name) {
  size_t start = name.find_first_not_of('.');
  if (start == std::string_view::npos) start = name.size();
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < start) dot = name.size();
  uint64_t base = PackPart(name.substr(start, dot - start), kBaseChars);
  if (base == 0) base = uint64_t{kDosCodes['_']} << (6 * (kBaseChars - 1));
  const uint64_t ext = dot < name.size() ? PackPart(name.substr(dot + 1), kExtChars) : 0;
  return base << (6 * kExtChars) | ext;
}

Basis Unpack(uint64_t v) {
  // A part's characters come first and none is 0: its first 0 ends it.
  Basis b{};
  for (int i = 0; i < kBaseChars; ++i) {
    const auto code = static_cast<size_t>(v >> (6 * (kBaseChars + kExtChars - 1 - i)) & 63);
    if (code == 0) break;
    b.base[i] = kDosChars[code - 1];
    b.base_len = static_cast<uint8_t>(i + 1);
  }
  for (int i = 0; i < kExtChars; ++i) {
    const auto code = static_cast<size_t>(v >> (6 * (kExtChars - 1 - i)) & 63);
    if (code == 0) break;
    b.ext[i] = kDosChars[code - 1];
    b.ext_len = static_cast<uint8_t>(i + 1);
  }
  return b;
}

// Bytes [8 depth, 8 depth + 8) of `name` as a big-endian number, 0 past its
// end: numbers in the order of the bytes, a shorter name first.
uint64_t LoadBe64(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

uint64_t KeyAt(std::string_view name, size_t depth) {
  if (name.size() >= depth * 8 + 8) return LoadBe64(name.data() + depth * 8);
  uint64_t v = 0;
  for (size_t i = depth * 8; i < depth * 8 + 8; ++i) {
    v = v << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  }
  return v;
}

// Eight bytes at a time: names are hashed twice each, aliases once or twice.
uint64_t Hash(std::string_view s) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = 0x243F6A8885A308D3ull ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof word);
    h = (h ^ word) * kMul;
    h ^= h >> 32;
  }
  if (i < s.size()) {
    // The rest in one word read from loads that may overlap: every byte is
    // in it, and the length is in the seed.
    const char* p = s.data();
    const size_t n = s.size();
    uint64_t word;
    if (n >= 8) {
      std::memcpy(&word, p + n - 8, sizeof word);
    } else if (n >= 4) {
      uint32_t lo;
      uint32_t hi;
      std::memcpy(&lo, p, sizeof lo);
      std::memcpy(&hi, p + n - 4, sizeof hi);
      word = static_cast<uint64_t>(hi) << 32 | lo;
    } else {
      word = static_cast<uint64_t>(static_cast<unsigned char>(p[0])) |
             static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
             static_cast<uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
    }
    h = (h ^ word) * kMul;
    h ^= h >> 32;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

uint32_t Print(std::string_view name) { return static_cast<uint32_t>(Hash(name) >> 32); }

int Digits(uint32_t n) {
  int d = 1;
  while (n >= 10) n /= 10, ++d;
  return d;
}

// The alias with tail n, or with `family` the key shared by every tail of the
// same width: the digits replaced by their count ("LONGF~2.TXT" for LONGF~10.TXT
// to LONGF~99.TXT, whose basis is cut to the same five characters).
DosName WithTail(const Basis& b, uint32_t n, bool family = false) {
  char digits[10];
  int d = 0;
  for (uint32_t v = n; v != 0; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
  DosName name;
  const size_t keep = std::min(static_cast<size_t>(b.base_len), static_cast<size_t>(7 - d));
  std::memcpy(name.text, b.base, keep);
  size_t len = keep;
  name.text[len++] = '~';
  if (family) {
    name.text[len++] = static_cast<char>('0' + d);
    d = 0;
  }
  while (d > 0) name.text[len++] = digits[--d];
  if (b.ext_len != 0) {
    name.text[len++] = '.';
    std::memcpy(name.text + len, b.ext, b.ext_len);
    len += b.ext_len;
  }
  name.len = static_cast<uint8_t>(len);
  return name;
}

// WithTail(Unpack(v), n), straight from the packed basis.
DosName AliasOf(uint64_t v, uint32_t n) {
  char digits[10];
  int d = 0;
  for (uint32_t t = n; t != 0; t /= 10) digits[d++] = static_cast<char>('0' + t % 10);
  DosName name;
  size_t len = 0;
  const auto keep = static_cast<size_t>(7 - d);
  for (int i = 0; i < kBaseChars && len < keep; ++i) {
    const auto code = static_cast<size_t>(v >> (6 * (kBaseChars + kExtChars - 1 - i)) & 63);
    if (code == 0) break;
    name.text[len++] = kDosChars[code - 1];
  }
  name.text[len++] = '~';
  while (d > 0) name.text[len++] = digits[--d];
  for (int i = 0; i < kExtChars; ++i) {
    const auto code = static_cast<size_t>(v >> (6 * (kExtChars - 1 - i)) & 63);
    if (code == 0) break;
    if (i == 0) name.text[len++] = '.';
    name.text[len++] = kDosChars[code - 1];
  }
  name.len = static_cast<uint8_t>(len);
  return name;
}

// An 8.3 name as two numbers: its characters, then (bits 16 to 27) where the
// host name has small letters, the first character highest, so that names
// that upper-case alike sort in the byte order of the host names.
struct Packed {
  uint64_t a;
  uint64_t b;
};
// `form` as ShortFormOf makes it (zeros after its characters), `small` its
// mask of small letters.
Packed PackShort(const DosName& form, uint32_t small) {
  const uint64_t lo = LoadBe64(form.text + 4) & 0xFFFFFFFFu;
  return {LoadBe64(form.text), lo << 32 | uint64_t{small} << 16};
}

// True when a packed 8.3 name holds a "~".
bool PackedHasTilde(uint64_t a, uint64_t b) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kTops = 0x8080808080808080ULL;
  const auto has_zero = [](uint64_t v) { return ((v - kOnes) & ~v & kTops) != 0; };
  return has_zero(a ^ (kOnes * '~')) || has_zero((b >> 32 | uint64_t{0xFFFFFFFF} << 32) ^ (kOnes * '~'));
}

// The 8.3 form and the host name of a packed 8.3 name; name[13].
DosName UnpackShort(uint64_t a, uint64_t b, char* name) {
  DosName form;
  for (size_t i = 0; i < 12; ++i) {
    const uint64_t c = i < 8 ? a >> (8 * (7 - i)) : b >> (32 + 8 * (11 - i));
    form.text[i] = static_cast<char>(c & 0xFF);
    if (form.text[i] != '\0') form.len = static_cast<uint8_t>(i + 1);
    const bool small = ((b >> 16) >> (11 - i) & 1) != 0;
    name[i] = small ? Lower(form.text[i]) : form.text[i];
  }
  name[form.len] = '\0';
  return form;
}

// ShortForm, with `small` set to where `name` has small letters (bit 11 for
// its first character, down to bit 0 for the twelfth).
bool ShortFormOf(std::string_view name, DosName* out, uint32_t* small) {
  const size_t n = name.size();
  if (n == 0 || n > sizeof(DosName::text)) return false;
  DosName form;
  uint32_t mask = 0;
  size_t dot = n;  // where the dot is, n for none
  for (size_t i = 0; i < n; ++i) {
    const char up = kShortChars[static_cast<unsigned char>(name[i])];
    if (up == '\0') {
      if (name[i] != '.' || dot != n) return false;
      dot = i;
      form.text[i] = '.';
    } else {
      form.text[i] = up;
      mask |= static_cast<uint32_t>(up != name[i]) << (11 - i);
    }
  }
  // A base of 1 to 8 characters; after a dot, an extension of 1 to 3.
  if (dot == 0 || dot > 8 || (dot != n && (dot + 1 == n || n - dot - 1 > 3))) return false;
  form.len = static_cast<uint8_t>(n);
  *out = form;
  *small = mask;
  return true;
}

// Names held in memory, read in one piece.
class SpanSource final : public NameSource {
 public:
  explicit SpanSource(std::span<const std::string_view> names) : names_(names) {}
  int Rewind() override {
    done_ = false;
    return 0;
  }
  int Next(std::span<const std::string_view>* names) override {
    *names = done_ ? std::span<const std::string_view>() : names_;
    done_ = true;
    return 0;
  }
  [[nodiscard]] bool Repeats() const override { return true; }

 private:
  std::span<const std::string_view> names_;
  bool done_ = false;
};

}  // namespace

bool IsDosNameChar(unsigned char c) { return kDosCodes[c] != 0; }

bool ShortForm(std::string_view name, DosName* out) {
  uint32_t small = 0;
  return ShortFormOf(name, out, &small);
}

int AliasMaker::FirstReading(NameSource& source) {
  if (const int err = source.Rewind(); err != 0) return err;
  // Names read again from memory are known by their place: no fingerprints.
  const bool prints = !source.Repeats();
  for (;;) {
    std::span<const std::string_view> names;
    if (const int err = source.Next(&names); err != 0) return err;
    if (names.empty()) {
      exact_ = !prints || source.Repeats();
      return 0;
    }
    for (const std::string_view name : names) {
      const auto pos = static_cast<uint32_t>(count_++);
      if (pos > kPosMask) return EOVERFLOW;
      if (prints) prints_.PushBack(Print(name));
      DosName form;
      uint32_t small = 0;
      Rec& r = recs_.EmplaceBack();
      if (ShortFormOf(name, &form, &small)) {
        const Packed packed = PackShort(form, small);
        r.a = packed.a;
        r.b = packed.b;
        r.pos = pos | kFlag;
      } else {
        r.a = PackedBasis(name);
        r.b = KeyAt(name, 0);
        r.pos = pos | (name.size() > 8 ? kMore : 0);
      }
    }
  }
}

void AliasMaker::SettleShortForms() {
  constexpr uint64_t kGone = ~uint64_t{0};
  const auto by_value = [](const Rec& x, const Rec& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; };
  Rec* const shorts_end =
      std::partition(recs_.Begin(), recs_.End(), [](const Rec& r) { return (r.pos & kFlag) != 0; });
  std::sort(recs_.Begin(), shorts_end, by_value);
  const auto count = static_cast<size_t>(shorts_end - recs_.Begin());
  uint64_t prev_a = 0;
  uint64_t prev_b = 0;
  for (size_t i = 0; i < count; ++i) {
    Rec& r = recs_[i];
    const bool first = i == 0 || prev_a != r.a || prev_b != (r.b >> 32);
    prev_a = r.a;
    prev_b = r.b >> 32;
    if (first) {
      // The smallest host name keeps the form; only a form with a "~" can
      // meet a tail, so only those are kept to be claimed.
      if (!PackedHasTilde(r.a, r.b)) r.a = kGone;
      continue;
    }
    char name[13];
    const DosName form = UnpackShort(r.a, r.b, name);
    const std::string_view host(name, form.len);
    r.a = PackedBasis(host);
    r.b = KeyAt(host, 0);
    r.pos = (r.pos & kPosMask) | (host.size() > 8 ? kMore : 0);
  }
  // What is left flagged is the claims to keep: put them first.
  Rec* const end = std::remove_if(recs_.Begin(), recs_.End(), [](const Rec& r) { return r.a == kGone; });
  recs_.Truncate(static_cast<size_t>(end - recs_.Begin()));
  keep_ = static_cast<size_t>(
      std::partition(recs_.Begin(), recs_.End(), [](const Rec& r) { return (r.pos & kFlag) != 0; }) -
      recs_.Begin());
}

int AliasMaker::SortTails(NameSource& source) {
  Rec* const first = recs_.Begin() + keep_;
  std::sort(first, recs_.End(),
            [](const Rec& x, const Rec& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
  for (size_t i = keep_; i < recs_.Size(); ++i) {
    Rec& r = recs_[i];
    const bool split = i == keep_ || recs_[i - 1].a != r.a || recs_[i - 1].b != r.b;
    r.pos = split ? r.pos | kFlag : r.pos & ~kFlag;
  }
  // Names of one basis whose first 8 bytes are alike are told apart by their
  // next 8, read again, as often as they go on alike.
  for (size_t depth = 1;; ++depth) {
    work_.Clear();
    for (size_t s = keep_, e = 0; s < recs_.Size(); s = e) {
      bool more = (recs_[s].pos & kMore) != 0;
      for (e = s + 1; e < recs_.Size() && (recs_[e].pos & kFlag) == 0; ++e)
        more = more || (recs_[e].pos & kMore) != 0;
      if (e - s < 2 || !more) continue;
      for (size_t i = s; i < e; ++i) {
        work_.PushBack(static_cast<uint64_t>(recs_[i].pos & kPosMask) << 32 | i);
        recs_[i].b = 0;  // a name gone since the first reading: it sorts first
        recs_[i].pos &= ~kMore;
      }
    }
    if (work_.Size() == 0) return 0;
    std::sort(work_.Begin(), work_.End());
    if (const int err = ReadKeys(source, depth); err != 0) return err;
    for (size_t s = keep_, e = 0; s < recs_.Size(); s = e) {
      for (e = s + 1; e < recs_.Size() && (recs_[e].pos & kFlag) == 0; ++e) {
      }
      if (e - s < 2) continue;
      std::sort(recs_.Begin() + s, recs_.Begin() + e, [](const Rec& x, const Rec& y) { return x.b < y.b; });
      // The flags moved with their records: mark the run's start again.
      recs_[s].pos |= kFlag;
      for (size_t i = s + 1; i < e; ++i) {
        recs_[i].pos = recs_[i].b != recs_[i - 1].b ? recs_[i].pos | kFlag : recs_[i].pos & ~kFlag;
      }
    }
  }
}

int AliasMaker::ReadKeys(NameSource& source, size_t depth) {
  size_t w = 0;
  auto key = [&](int64_t pos, std::string_view name) {
    while (w < work_.Size() && static_cast<int64_t>(work_[w] >> 32) < pos) ++w;
    if (w == work_.Size() || static_cast<int64_t>(work_[w] >> 32) != pos) return;
    Rec& r = recs_[static_cast<uint32_t>(work_[w++])];
    r.b = KeyAt(name, depth);
    if (name.size() > 8 * (depth + 1)) r.pos |= kMore;
  };
  if (const int err = source.Rewind(); err != 0) return err;
  Restart();
  for (;;) {
    std::span<const std::string_view> names;
    if (const int err = source.Next(&names); err != 0) return err;
    if (names.empty()) return 0;
    for (const std::string_view name : names) {
      const int64_t pos = Match(name);
      if (pos >= 0) key(pos, name);
    }
  }
}

uint64_t* AliasMaker::Taken(uint64_t key) {
  const size_t size = work_.Size();
  auto p = static_cast<size_t>(key % size);
  for (;; p = p + 1 == size ? 0 : p + 1) {
    if (work_[p] == 0 || work_[p] == key) return &work_[p];
  }
}

uint32_t& AliasMaker::HintFor(uint64_t family) {
  if (2 * (hint_count_ + 1) > hints_.size()) {
    std::vector<Hint> old(std::max<size_t>(64, 2 * hints_.size()));
    old.swap(hints_);
    hint_count_ = 0;
    for (const Hint& h : old) {
      if (h.round == round_) HintFor(h.family) = h.next;
    }
  }
  const size_t mask = hints_.size() - 1;
  for (size_t p = family & mask;; p = (p + 1) & mask) {
    Hint& hint = hints_[p];
    if (hint.round != round_) {
      hint = {family, 0, round_};
      ++hint_count_;
    }
    if (hint.family == family) return hint.next;
  }
}

void AliasMaker::AssignTails() {
  const size_t claims = recs_.Size();
  work_.AssignZeros(claims + claims / 7 + 16);
  // A new round empties the hints, however large an earlier directory made
  // them; only when the count wraps are they cleared.
  if (++round_ == 0) {
    std::fill(hints_.begin(), hints_.end(), Hint{});
    round_ = 1;
  }
  hint_count_ = 0;
  for (size_t i = 0; i < keep_; ++i) {
    char name[13];
    const DosName form = UnpackShort(recs_[i].a, recs_[i].b, name);
    *Taken(Hash(form.View()) | 1) = Hash(form.View()) | 1;
  }
  // Bases in order, and in each the names in byte order: each name takes the
  // next tail that no name has taken.
  uint32_t n = 0;
  Basis basis{};
  for (size_t k = keep_; k < recs_.Size(); ++k) {
    Rec& r = recs_[k];
    const bool same_basis = k > keep_ && recs_[k - 1].a == r.a;
    if (!same_basis) basis = Unpack(r.a);
    n = same_basis ? n + 1 : 1;
    uint32_t tail = 0;
    while (n <= kMaxTail) {
      uint32_t* next = nullptr;
      if (Digits(n) > 1) {  // a width that other bases may share
        // Every tail of this family below `next` is taken already: go past them.
        next = &HintFor(Hash(WithTail(basis, n, /*family=*/true).View()) | 1);
        if (*next > n) {
          const bool wider = Digits(*next) != Digits(n);
          n = *next;
          if (wider) continue;  // the whole width is taken: look at the next one's family
        }
      }
      const uint64_t key = Hash(WithTail(basis, n).View()) | 1;
      uint64_t* slot = Taken(key);
      if (*slot == 0) {
        *slot = key;
        if (next != nullptr) *next = n + 1;
        tail = n;
        break;
      }
      ++n;
    }
    r.b = tail;  // 0: past the last tail, no alias
  }
  recs_.DropFront(keep_);
  keep_ = 0;
  std::sort(recs_.Begin(), recs_.End(),
            [](const Rec& x, const Rec& y) { return (x.pos & kPosMask) < (y.pos & kPosMask); });
}

int AliasMaker::Make(NameSource& source) {
  prints_.Clear();
  recs_.Clear();
  keep_ = 0;
  count_ = 0;
  exact_ = false;
  int err = FirstReading(source);
  if (err == 0) {
    SettleShortForms();
    err = SortTails(source);
  }
  if (err != 0) {
    prints_.Clear();
    recs_.Clear();
    count_ = 0;
    exact_ = false;
    return err;
  }
  AssignTails();
  Restart();
  return 0;
}

void AliasMaker::Restart() {
  next_pos_ = 0;
  next_rec_ = 0;
  far_looks_ = 0;
}

int64_t AliasMaker::Match(std::string_view name) {
  if (exact_) return next_pos_ < count_ ? static_cast<int64_t>(next_pos_++) : -1;
  const uint32_t print = Print(name);
  // Names removed since the first reading are passed over: look a little way
  // ahead, then (a few times a reading, so that names made meanwhile cannot
  // make it quadratic) to the end.
  size_t end = std::min(prints_.Size(), next_pos_ + kWindow);
  for (size_t k = next_pos_;; ++k) {
    if (k == end) {
      if (end == prints_.Size() || far_looks_ == kFarLooks) return -1;
      ++far_looks_;
      end = prints_.Size();
    }
    if (prints_[k] == print) {
      next_pos_ = k + 1;
      return static_cast<int64_t>(k);
    }
  }
}

bool AliasMaker::Next(std::string_view name, DosName* out) {
  const int64_t pos = Match(name);
  if (pos < 0) return false;
  const auto at = static_cast<uint32_t>(pos);
  while (next_rec_ < recs_.Size() && (recs_[next_rec_].pos & kPosMask) < at) ++next_rec_;
  if (next_rec_ < recs_.Size() && (recs_[next_rec_].pos & kPosMask) == at) {
    const Rec& r = recs_[next_rec_++];
    if (r.b == 0) return false;
    *out = AliasOf(r.a, static_cast<uint32_t>(r.b));
    return true;
  }
  if (exact_ && name.size() <= sizeof(out->text)) {
    // The very name of the first reading, which kept its 8.3 form.
    out->len = static_cast<uint8_t>(name.size());
    for (size_t i = 0; i < name.size(); ++i) out->text[i] = UpCase(name[i]);
    return true;
  }
  return ShortForm(name, out);
}

void AliasMaker::Make(std::span<const std::string_view> names, std::span<DosName> out) {
  SpanSource source(names);
  Make(source);
  for (size_t i = 0; i < names.size(); ++i) {
    if (!Next(names[i], &out[i])) out[i] = DosName{};
  }
}

}  // namespace norvask

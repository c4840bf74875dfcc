/*
 * Gives aliases in two passes over one directory. Make first lets names with a valid 8.3 form
 * claim it in a hash table, and lists the losers with the names that have no such form.
 * AssignTails then sorts that list by basis and gives each name a numeric tail. The claims must
 * come first, since a host name may itself read LONGFI~1.TXT and a tail must go round it. The
 * table holds only indices into `out`, so an alias has to stand in `out` when its slot is settled.
 */
#include "platform/hostdir/dos_names.h"

#include <algorithm>
#include <cstring>

namespace norvask {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Copies `part` into out[0..cap) the way a basis name is made: letters
// upper-cased, dots and spaces dropped, one "_" for any other character that
// DOS does not allow (one per UTF-8 sequence, not one per byte).
uint8_t BasisPart(std::string_view part, char* out, uint8_t cap) {
  uint8_t len = 0;
  bool after_high = false;
  for (const char ch : part) {
    if (len == cap) break;
    const auto c = static_cast<unsigned char>(ch);
    // In UTF-8 "é" is C3 A9: C3 gives the "_" and A9 is skipped. A stray continuation byte after
    // an ASCII character still gets its own "_".
    const bool continuation = c >= 0x80 && c < 0xC0 && after_high;
    after_high = c >= 0x80;
    if (c == '.' || c == ' ' || continuation) continue;
    const char up = Upper(ch);
    out[len++] = IsDosNameChar(static_cast<unsigned char>(up)) ? up : '_';
  }
  return len;
}

uint32_t Hash(std::string_view s) {
  uint32_t h = 2166136261u;
  for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

int Digits(uint32_t n) {
  int d = 1;
  while (n >= 10) n /= 10, ++d;
  return d;
}

// The alias with tail n, or with `family` the key shared by every tail of the
// same width: the digits replaced by their count ("LONGF~2.TXT" for LONGF~10.TXT
// to LONGF~99.TXT, whose basis is cut to the same five characters).
DosName WithTail(std::string_view base, std::string_view ext, uint32_t n, bool family = false) {
  char digits[10];
  int d = 0;
  for (uint32_t v = n; v != 0; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
  DosName name;
  // Base, "~" and digits fill at most 8 characters: tail 7 keeps six of the base, tail 10 five,
  // tail 999999 one.
  const size_t keep = std::min(base.size(), static_cast<size_t>(7 - d));
  std::memcpy(name.text, base.data(), keep);
  size_t len = keep;
  name.text[len++] = '~';
  if (family) {
    name.text[len++] = static_cast<char>('0' + d);
    d = 0;
  }
  while (d > 0) name.text[len++] = digits[--d];
  if (!ext.empty()) {
    name.text[len++] = '.';
    std::memcpy(name.text + len, ext.data(), ext.size());
    len += ext.size();
  }
  name.len = static_cast<uint8_t>(len);
  return name;
}

}  // namespace

bool IsDosNameChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL, so a zero byte has to be ruled out by itself.
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

bool ShortForm(std::string_view name, DosName* out) {
  if (name.empty() || name.size() > 12) return false;
  size_t base = 0;
  size_t ext = 0;
  bool dot = false;
  for (const char ch : name) {
    if (ch == '.') {
      if (dot) return false;
      dot = true;
      continue;
    }
    if (!IsDosNameChar(static_cast<unsigned char>(Upper(ch)))) return false;
    ++(dot ? ext : base);
  }
  if (base == 0 || base > 8 || ext > 3 || (dot && ext == 0)) return false;
  for (size_t i = 0; i < name.size(); ++i) out->text[i] = Upper(name[i]);
  out->len = static_cast<uint8_t>(name.size());
  return true;
}

int32_t* AliasMaker::Slot(const DosName& name, std::span<const DosName> out) {
  const size_t mask = table_.size() - 1;
  // Linear probing ends because Make sizes the table to over twice the number of names, so a free
  // slot remains; the mask needs a power of two.
  for (size_t p = Hash(name.View()) & mask;; p = (p + 1) & mask) {
    const int32_t owner = table_[p];
    if (owner < 0 || out[static_cast<size_t>(owner)] == name) return &table_[p];
  }
}

void AliasMaker::Claim(uint32_t i, std::span<const std::string_view> names, std::span<DosName> out) {
  int32_t* slot = Slot(out[i], out);
  uint32_t loser = i;
  if (*slot < 0) {
    *slot = static_cast<int32_t>(i);
    return;
  }
  const auto owner = static_cast<uint32_t>(*slot);
  // Byte order decides, not arrival: of "readme" and "README" the latter keeps README whichever
  // comes first, and "readme" goes on to get a tail.
  if (names[i] < names[owner]) {
    *slot = static_cast<int32_t>(i);
    loser = owner;
  }
  tailed_.push_back({loser, {}});
}

void AliasMaker::AssignTails(std::span<const std::string_view> names, std::span<DosName> out) {
  for (Tailed& t : tailed_) {
    const std::string_view name = names[t.index];
    // Leading dots start no extension: ".bashrc" has the base BASHRC and no extension, and "..."
    // ends up with the base "_".
    size_t start = name.find_first_not_of('.');
    if (start == std::string_view::npos) start = name.size();
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot < start) dot = name.size();
    Basis& b = t.basis;
    b.base_len = BasisPart(name.substr(start, dot - start), b.base, sizeof b.base);
    b.ext_len = dot < name.size() ? BasisPart(name.substr(dot + 1), b.ext, sizeof b.ext) : 0;
    if (b.base_len == 0) b.base[b.base_len++] = '_';
  }
  auto base = [](const Tailed& t) { return std::string_view(t.basis.base, t.basis.base_len); };
  auto ext = [](const Tailed& t) { return std::string_view(t.basis.ext, t.basis.ext_len); };
  // Sorting puts equal bases side by side for the numbering below, and the name as last key makes
  // the tails independent of the listing's order.
  std::sort(tailed_.begin(), tailed_.end(), [&](const Tailed& a, const Tailed& b) {
    if (base(a) != base(b)) return base(a) < base(b);
    if (ext(a) != ext(b)) return ext(a) < ext(b);
    return names[a.index] < names[b.index];
  });
  size_t size = 16;
  while (size < 2 * tailed_.size() + 2) size *= 2;
  hints_.assign(size, Hint{});
  uint32_t n = 0;
  for (size_t k = 0; k < tailed_.size(); ++k) {
    const Tailed& t = tailed_[k];
    const bool same = k > 0 && base(tailed_[k - 1]) == base(t) && ext(tailed_[k - 1]) == ext(t);
    n = same ? n + 1 : 1;
    DosName& alias = out[t.index];
    for (;;) {
      if (n > kMaxTail) {  // past a million tails of one basis the last one is shared
        alias = WithTail(base(t), ext(t), kMaxTail);
        break;
      }
      // Every tail of this family below `next` is taken already: go past them.
      uint32_t& next = HintFor(WithTail(base(t), ext(t), n, /*family=*/true));
      if (next > n) {
        // With LONGFI~1 to LONGFI~9 taken, next is 10; the base is then cut to LONGF, which is
        // another family with its own hint, so the loop starts over.
        const bool wider = Digits(next) != Digits(n);
        n = next;
        if (wider) continue;  // the whole width is taken: look at the next one's family
      }
      alias = WithTail(base(t), ext(t), n);
      int32_t* slot = Slot(alias, out);
      if (*slot < 0) {
        *slot = static_cast<int32_t>(t.index);
        next = n + 1;
        break;
      }
      // Taken by a host name's own short form or by another basis cut to the same characters.
      ++n;
    }
  }
}

uint32_t& AliasMaker::HintFor(const DosName& family) {
  const size_t mask = hints_.size() - 1;
  for (size_t p = Hash(family.View()) & mask;; p = (p + 1) & mask) {
    Hint& hint = hints_[p];
    // A real family key holds at least "~" and a digit, so length 0 can mark a free slot.
    if (hint.family.len == 0) hint.family = family;
    if (hint.family == family) return hint.next;
  }
}

void AliasMaker::Make(std::span<const std::string_view> names, std::span<DosName> out) {
  size_t size = 16;
  while (size < 2 * names.size() + 2) size *= 2;
  table_.assign(size, -1);
  tailed_.clear();
  for (uint32_t i = 0; i < names.size(); ++i) {
    if (ShortForm(names[i], &out[i])) {
      Claim(i, names, out);
    } else {
      tailed_.push_back({i, {}});
    }
  }
  AssignTails(names, out);
}

}  // namespace norvask

// DOS names for host names: the 8.3 alias of every entry of one directory.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace norvask {

// An 8.3 name with its dot, made of DOS name characters only.
struct DosName {
  char text[12] = {};
  uint8_t len = 0;

  [[nodiscard]] std::string_view View() const { return {text, len}; }
  friend bool operator==(const DosName& a, const DosName& b) { return a.View() == b.View(); }
};

// True for the characters a DOS name may hold: A-Z 0-9 ! # $ % & ' ( ) - @ ^ _ ` { } ~.
bool IsDosNameChar(unsigned char c);

// True when `name`, upper-cased, is a valid 8.3 name; *out then holds that form.
bool ShortForm(std::string_view name, DosName* out);

// Gives the entries of one directory their aliases. The result depends only on
// the set of names, never on their order: a valid 8.3 name keeps its upper-case
// form (of names that upper-case alike, the smallest in byte order keeps it);
// every other name gets a basis and a numeric tail (LONGFI~1.TXT), unique in
// the directory. Buffers are kept between calls, so a directory no larger than
// an earlier one allocates nothing.
class AliasMaker {
 public:
  // out[i] := the alias of names[i]; out.size() == names.size(). Names are
  // host names other than "." and "..".
  void Make(std::span<const std::string_view> names, std::span<DosName> out);

 private:
  struct Basis {
    char base[6];
    uint8_t base_len;
    char ext[3];
    uint8_t ext_len;
  };
  struct Tailed {
    uint32_t index;
    Basis basis;
  };

  [[nodiscard]] int32_t* Slot(const DosName& name, std::span<const DosName> out);
  void Claim(uint32_t i, std::span<const std::string_view> names, std::span<DosName> out);
  void AssignTails(std::span<const std::string_view> names, std::span<DosName> out);
  [[nodiscard]] uint32_t& HintFor(const DosName& family);

  static constexpr uint32_t kMaxTail = 999999;
  struct Hint {
    DosName family;     // empty for a free slot
    uint32_t next = 0;  // the lowest tail of the family that may still be free
  };

  std::vector<int32_t> table_;  // open addressing: index of the entry owning an alias, -1 free
  std::vector<Tailed> tailed_;
  std::vector<Hint> hints_;  // open addressing, by family
};

}  // namespace norvask

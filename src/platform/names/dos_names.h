// DOS names for host names: the 8.3 alias of every entry of one directory.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/names/mapped_array.h"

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

// The names of one directory, read in passes: the same names in the same order
// each time, unless the directory changes in between.
class NameSource {
 public:
  virtual ~NameSource() = default;
  // Goes back before the first names: 0 or an errno.
  virtual int Rewind() = 0;
  // *names := the next names, empty after the last: 0 or an errno. They stay
  // valid until the next call.
  virtual int Next(std::span<const std::string_view>* names) = 0;
  // True once every reading from the start hands out exactly the names of
  // the first, in the same order (they come from memory, not from the host
  // again); it stays true until the source is opened anew.
  [[nodiscard]] virtual bool Repeats() const { return false; }
};

// Gives the entries of one directory their aliases. The result depends only on
// the set of names, never on their order: a valid 8.3 name keeps its upper-case
// form (of names that upper-case alike, the smallest in byte order keeps it);
// every other name gets a basis and a numeric tail (LONGFI~1.TXT), unique in
// the directory, the names of one basis taking the tails in byte order.
//
// No name is held: Make reads the source once, and once more for each 8 bytes
// that names of one basis share beyond their first 8; it keeps about 33 bytes
// per name at its peak, 12 afterwards. Its buffers are kept, so a directory
// no larger than an earlier one allocates nothing.
class AliasMaker {
 public:
  // Works out the alias of every name of `source`: 0 or the source's errno.
  int Make(NameSource& source);
  // Begins handing out the aliases of the last Make, for its source read
  // again from the start.
  void Restart();
  // *out := the alias of `name`, the next name of that reading. False for a
  // name that Make did not see (made since then), or one past the last tail
  // (more than 9,999,999 names of one extension): such a name has no alias.
  // From a source that repeats its first reading, names are known by their
  // place alone: every name of the reading is to be passed, in order.
  bool Next(std::string_view name, DosName* out);

  // For names held in memory: out[i] := the alias of names[i] ("" for none);
  // out.size() == names.size().
  void Make(std::span<const std::string_view> names, std::span<DosName> out);

 private:
#pragma pack(push, 4)
  // One name of the first reading: 20 bytes.
  struct Rec {
    uint64_t a;    // an 8.3 name: its first 8 characters; a tail: the basis, packed
    uint64_t b;    // an 8.3 name: the last 4 and where it has small letters;
                   // a tail: 8 bytes of the name, then the tail given
    uint32_t pos;  // position in the first reading, with the flags below
  };
#pragma pack(pop)
  static constexpr uint32_t kMore = 1u << 31;  // the name goes on past the bytes in `b`
  static constexpr uint32_t kFlag = 1u << 30;  // an 8.3 name; among tails: sorts after the one before
  static constexpr uint32_t kPosMask = kFlag - 1;

  int FirstReading(NameSource& source);
  int ReadKeys(NameSource& source, size_t depth);
  void SettleShortForms();
  int SortTails(NameSource& source);
  void AssignTails();
  [[nodiscard]] int64_t Match(std::string_view name);
  uint64_t* Taken(uint64_t key);
  uint32_t& HintFor(uint64_t family);

  MappedArray<uint32_t> prints_;  // a fingerprint of each name of the first reading, unless exact_
  MappedArray<Rec> recs_;         // the names that need a tail, in the end by position
  size_t keep_ = 0;               // recs_[0, keep_): 8.3 names with a "~" that claim their alias
  MappedArray<uint64_t> work_;    // positions to read again; then the aliases taken
  struct Hint {
    uint64_t family = 0;
    uint32_t next = 0;   // the lowest tail of the family that may still be free
    uint32_t round = 0;  // the directory it was filled for: a slot of another is free
  };
  std::vector<Hint> hints_;  // open addressing; grows with the families met
  size_t hint_count_ = 0;
  uint32_t round_ = 0;  // counts the directories, so that emptying hints_ costs nothing

  bool exact_ = false;   // the source repeats its first reading: no fingerprints
  size_t count_ = 0;     // the names of the first reading
  size_t next_pos_ = 0;  // the reading: the position expected next
  size_t next_rec_ = 0;
  int far_looks_ = 0;  // searches of the reading that looked past the window
};

}  // namespace norvask

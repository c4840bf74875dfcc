// The names of the subdirectories met in one directory listing, compared with
// ASCII letters upper-cased as paths find them, so that a second directory of
// the same name is known. The first few are kept in a short list; a directory
// with more subdirectories uses a fixed hash table, taken the first time it is
// needed. Emptied in constant time.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/fat/name_key.h"

namespace norvask {

class NameSet {
 public:
  // What was known of a name before it was noted.
  struct Earlier {
    bool any = false;    // a subdirectory of that name came before
    bool plain = false;  // one of them was to be entered
  };

  // Forgets every name.
  void Clear();
  // Notes subdirectory `name` (at most 12 characters), to be entered or not.
  Earlier Note(std::string_view name, bool plain);

 private:
  static constexpr uint32_t kListed = 64;
  // A directory holds at most 65536 entries: the table stays at most half full.
  static constexpr uint32_t kSlots = 2 * 65536;

  struct Slot {
    NameKey key;
    uint32_t generation;  // the slot holds a name only when this is current
    bool plain;
  };
  struct Free {
    void operator()(Slot* p) const { std::free(p); }
  };

  static Earlier Update(Slot& s, bool plain);
  Earlier NoteHashed(const NameKey& key, bool plain);

  Slot listed_[kListed] = {};
  std::unique_ptr<Slot, Free> slots_;  // untouched pages cost no memory
  uint32_t generation_ = 1;
  uint32_t count_ = 0;
};

}  // namespace norvask

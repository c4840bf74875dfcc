// A bounded memory of which host name stands behind a subdirectory's alias, so
// that entering a directory that a listing has just delivered needs no second
// reading of its parent.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/names/dos_names.h"

namespace norvask {

class DirNameCache {
 public:
  DirNameCache();

  // Remembers that `alias` in directory (dev, ino) is the host name `name`,
  // and whether the user was found able to enter it; may push out the oldest
  // entry of its set.
  void Put(dev_t dev, ino_t ino, const DosName& alias, std::string_view name, bool enterable);

  // The host name of `alias` in directory (dev, ino), copied NUL-terminated
  // into out[256] and forgotten, with its `enterable` note; false when not
  // remembered.
  bool Take(dev_t dev, ino_t ino, const DosName& alias, char* out, bool* enterable);

 private:
  static constexpr size_t kSets = 512;
  static constexpr size_t kWays = 4;

  struct Slot {
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint32_t age = 0;  // 0 for a free slot
    DosName alias;
    bool enterable = false;
    uint8_t name_len = 0;
    char name[255] = {};
  };

  Slot* Find(dev_t dev, ino_t ino, const DosName& alias);
  static size_t SetOf(dev_t dev, ino_t ino, const DosName& alias);

  std::unique_ptr<Slot[]> slots_;  // kSets * kWays, made by the first Put
  uint32_t clock_ = 0;
};

}  // namespace norvask

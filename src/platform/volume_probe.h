// What a file system reader answers when it is shown the bytes of a medium.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/devices.h"

namespace norvask {

struct VolumeProbe {
  enum class Verdict : uint8_t {
    kNotMine,  // the bytes hold no file system of this kind (why says what is missing)
    kMine,     // volume is the file system on them
    kDamaged,  // the file system is there but cannot be read (why says why)
  };

  static VolumeProbe NotMine(std::string why) { return {Verdict::kNotMine, nullptr, std::move(why)}; }
  static VolumeProbe Mine(std::unique_ptr<Volume> volume) { return {Verdict::kMine, std::move(volume), {}}; }
  static VolumeProbe Damaged(std::string why) { return {Verdict::kDamaged, nullptr, std::move(why)}; }

  Verdict verdict = Verdict::kNotMine;
  std::unique_ptr<Volume> volume;  // for kMine only
  std::string why;                 // one line, without the path; empty for kMine
};

}  // namespace norvask

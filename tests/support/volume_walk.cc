/*
 * Walks the directories of a volume from the root and reports each entry with the attributes the
 * search gives it. WalkVolume reads one listing to its end, setting subdirectories aside on a
 * stack, and only then opens the next, so one listing is open at a time. SearchAttr decides what
 * is entered, and WalkLines turns the reports into text lines.
 */
#include "support/volume_walk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace norvask::testing {
namespace {

constexpr size_t kPathLimit = 255;  // "X:", the path, "\" and the name, "\*.*"
constexpr size_t kDriveChars = 2;
constexpr size_t kSearchSuffix = 4;

struct Pending {
  std::string dir;
  DirId id;
};

// The attributes the directory search gives subdirectory `e` of `dir`, and
// whether the walk is to enter it.
uint8_t SearchAttr(Volume& volume, std::string_view dir, const VolumeEntry& e, bool* enter) {
  uint8_t attr = e.attr;
  *enter = false;
  if ((attr & kAttrDirectory) == 0) return attr;
  const std::string_view name = e.Name();
  const bool dots = name == "." || name == "..";
  // With a directory path of 240 characters a name of 8 just fits, 2 + 240 + 1 + 8 + 4 = 255, and
  // one of 9 does not. The added system bit keeps the walk out, and also keeps name[0] below from
  // being read on an empty name.
  if (!dots && (name.empty() || kDriveChars + dir.size() + 1 + name.size() + kSearchSuffix > kPathLimit))
    attr |= kAttrSystem;
  // Claimed last, so that a directory already ruled out by its attributes or path length is not
  // claimed.
  if (attr == kAttrDirectory && !dots && !volume.Claim(e.dir)) attr |= kAttrSystem;
  *enter = attr == kAttrDirectory && name[0] != '.';
  return attr;
}

}  // namespace

WalkResult WalkVolume(Volume& volume, const WalkOptions& options) {
  WalkResult result;
  const size_t room = std::clamp<size_t>(options.room, 1, kMaxWalkRoom);
  std::vector<Pending> stack;
  Pending at;
  const DirId* id = nullptr;  // the root, by its path
  VolumeEntry batch[kMaxWalkRoom];
  for (;;) {
    DosStatus status = volume.CheckDir(at.dir, id);
    if (status == kOk) status = volume.OpenDir(at.dir, id);
    if (status != kOk) {
      ++result.refused;
      if (options.on_refused) options.on_refused(at.dir, status);
    } else {
      ++result.listed;
      size_t count = 0;
      while (volume.NextEntries(batch, room, &count) == kOk) {
        // The count is held to the room given, so the batch is not read past what was asked for.
        for (size_t k = 0; k < std::min(count, room); ++k) {
          const VolumeEntry& e = batch[k];
          bool enter = false;
          const uint8_t attr = SearchAttr(volume, at.dir, e, &enter);
          if (options.on_entry) options.on_entry(at.dir, e, attr);
          if (!enter) continue;
          if (stack.size() == kMaxPendingDirs) {
            ++result.dropped;
          } else {
            stack.push_back({at.dir + "\\" + std::string(e.Name()), e.dir});
          }
        }
      }
    }
    if (stack.empty()) break;
    // Tested after a directory is done, so the root is tried even with a limit of 0, and cut is
    // set only when directories were still waiting.
    if (result.listed + result.refused >= options.most_dirs) {
      result.cut = true;
      break;
    }
    // The directory found last comes next, with all below it before its siblings. id points into
    // at, which outlives each round.
    at = std::move(stack.back());
    stack.pop_back();
    id = &at.id;
  }
  return result;
}

bool IsUsableDosName(const VolumeEntry& entry, bool spaces) {
  if (entry.name_len == 0 || entry.name_len > sizeof entry.name) return false;
  for (const char ch : entry.Name()) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || (c == ' ' && !spaces)) return false;
    // A zero byte was refused above; strchr would otherwise match it with the end of the string.
    if (c != ' ' && std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr) return false;
  }
  return true;
}

std::vector<std::string> WalkLines(Volume& volume, uint64_t most_dirs) {
  std::vector<std::string> out;
  WalkOptions options;
  options.most_dirs = most_dirs;
  options.on_entry = [&](std::string_view dir, const VolumeEntry& e, uint8_t attr) {
    char tail[40];
    // An entry reads like "\DOCS\A.TXT 20 1234", attributes in hex and size in decimal; a refused
    // directory reads "\DOCS !".
    std::snprintf(tail, sizeof tail, " %02x %llu", attr, static_cast<unsigned long long>(e.size));
    out.push_back(std::string(dir) + "\\" + std::string(e.Name()) + tail);
  };
  options.on_refused = [&](std::string_view dir, DosStatus) { out.push_back(std::string(dir) + " !"); };
  WalkVolume(volume, options);
  return out;
}

}  // namespace norvask::testing

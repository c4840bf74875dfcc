// A .ccd is INI-like text, one "key=value" a line in [sections], names and
// keys in any case, numbers decimal or 0x-hexadecimal:
//
//   [CloneCD]              first: what the file is
//   Version=3
//   [Disc]
//   TocEntries=4
//   Sessions=1
//   [Entry 3]              one entry of the disc's table of contents
//   Session=1              the session of ...
//   Point=0x01             ... track 1 (0x01-0x63; A0-A2 describe the session)
//   PLBA=0
//   [TRACK 1]              a track of the .img, 1 to 99
//   MODE=1                 0 audio, 1 mode 1, 2 mode 2 (XA form 1)
//   INDEX 0=...            where its pause begins (optional)
//   INDEX 1=0              its first sector: the disc address, and its place
//                          in the .img (sector after sector of 2352 bytes)
//
// A track runs to the next one's INDEX 0 (or INDEX 1), the last one to the
// end of the .img. Other sections and keys are passed over.
#include "platform/media/clone_cd.h"

#include <algorithm>
#include <map>

#include "platform/short_string.h"

namespace norvask {
namespace {

constexpr int64_t kMaxAddress = int64_t{1} << 31;

bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return UpCase(x) == UpCase(y); });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A decimal or 0x-hexadecimal number below kMaxAddress, with an optional
// minus; false when `s` is not one.
bool ParseNumber(std::string_view s, int64_t* out) {
  bool negative = false;
  if (!s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  int64_t v = 0;
  for (const char c : s) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && UpCase(c) >= 'A' && UpCase(c) <= 'F') d = UpCase(c) - 'A' + 10;
    if (d < 0) return false;
    v = v * base + d;
    if (v >= kMaxAddress) return false;
  }
  *out = negative ? -v : v;
  return true;
}

struct Track {
  int64_t mode = -1;
  int64_t index0 = -1;
  int64_t index1 = -1;
};

}  // namespace

DumpParse ParseCloneCd(std::string_view text, std::vector<CdTrack>* tracks, std::string* why) {
  if (text.find('\0') != std::string_view::npos) return DumpParse::kNotMine;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  enum { kNone, kEntry, kTrack } section = kNone;
  bool first = true;
  std::map<int64_t, Track> by_number;
  std::map<int64_t, int64_t> session_of;  // track number to session
  int64_t number = 0;
  int64_t entry_session = 1;
  int64_t entry_point = -1;
  const auto end_entry = [&] {
    if (section == kEntry && entry_point >= 1 && entry_point <= 99) session_of[entry_point] = entry_session;
  };
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end < text.size() ? end + 1 : end);
    if (line.empty()) continue;
    if (first) {
      if (!SameWord(line, "[CloneCD]")) return DumpParse::kNotMine;
      first = false;
      continue;
    }
    if (line.front() == '[') {
      end_entry();
      const size_t close = line.find(']');
      const std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? 0 : close - 1));
      const size_t space = name.find(' ');
      const std::string_view word = name.substr(0, space);
      section = kNone;
      if (space == std::string_view::npos) continue;
      if (!ParseNumber(Trim(name.substr(space + 1)), &number)) continue;
      if (SameWord(word, "TRACK")) {
        if (number < 1 || number > 99) {
          *why = "a track number is not 1 to 99";
          return DumpParse::kBad;
        }
        section = kTrack;
        by_number[number];
      } else if (SameWord(word, "Entry")) {
        section = kEntry;
        entry_session = 1;
        entry_point = -1;
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || section == kNone) continue;
    const std::string_view key = Trim(line.substr(0, eq));
    int64_t value = 0;
    const bool numeric = ParseNumber(Trim(line.substr(eq + 1)), &value);
    if (section == kEntry) {
      if (SameWord(key, "Session") && numeric) entry_session = value;
      if (SameWord(key, "Point") && numeric) entry_point = value;
      continue;
    }
    Track& t = by_number[number];
    const bool mode = SameWord(key, "MODE");
    const bool index0 = SameWord(key, "INDEX 0");
    const bool index1 = SameWord(key, "INDEX 1");
    if (!mode && !index0 && !index1) continue;
    if (!numeric || value < 0) {
      *why = "track " + std::to_string(number) + ": " + std::string(key) + " is not a number";
      return DumpParse::kBad;
    }
    (mode ? t.mode : index0 ? t.index0 : t.index1) = value;
  }
  end_entry();
  if (first) return DumpParse::kNotMine;
  if (by_number.empty()) {
    *why = "no [TRACK] section";
    return DumpParse::kBad;
  }
  int64_t previous_start = -1;
  for (auto it = by_number.begin(); it != by_number.end(); ++it) {
    const Track& t = it->second;
    const std::string name = "track " + std::to_string(it->first);
    if (t.index1 < 0) {
      *why = name + " has no INDEX 1";
      return DumpParse::kBad;
    }
    if (t.mode < 0 || t.mode > 2) {
      *why = name + ": MODE is not 0, 1 or 2";
      return DumpParse::kBad;
    }
    if (t.index1 <= previous_start || (t.index0 >= 0 && (t.index0 > t.index1 || t.index0 < previous_start))) {
      *why = name + " begins before the track before it";
      return DumpParse::kBad;
    }
    previous_start = t.index1;
    CdTrack track;
    const auto found = session_of.find(it->first);
    track.session =
        found == session_of.end() ? 1 : static_cast<uint32_t>(std::clamp<int64_t>(found->second, 1, 99));
    track.data = t.mode != 0;
    track.format = {2352, t.mode == 2 ? 24u : 16u};
    track.file_offset = static_cast<uint64_t>(t.index1) * 2352;
    track.disc_address = t.index1;
    const auto next = std::next(it);
    if (next != by_number.end()) {
      const Track& n = next->second;
      const int64_t stop = n.index0 >= 0 ? n.index0 : n.index1;
      track.sectors = static_cast<uint64_t>(stop - t.index1);  // the checks above keep stop >= index1
    }
    tracks->push_back(track);
  }
  if (ShownTrack(*tracks) == nullptr) {
    *why = "every track is an audio track";
    return DumpParse::kBad;
  }
  return DumpParse::kOk;
}

}  // namespace norvask

// A CUE sheet is plain text, one command a line, case not significant:
//
//   FILE "DISC.BIN" BINARY        the file that holds the sectors
//     TRACK 01 MODE1/2352         a track and how its sectors are stored
//       INDEX 01 00:00:00         where it begins: minutes:seconds:frames,
//                                 75 frames (sectors) a second
//     TRACK 02 AUDIO
//       INDEX 00 05:10:40         the pause before track 2 ends track 1
//       INDEX 01 05:12:40
//
// Other commands (REM, TITLE, PERFORMER, FLAGS, PREGAP, ...) say nothing
// about where the data lies and are passed over.
#include "platform/media/cue_sheet.h"

#include <algorithm>
#include <array>

#include "platform/short_string.h"

namespace norvask {
namespace {

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (UpCase(a[k]) != UpCase(b[k])) return false;
  }
  return true;
}

bool IsCommand(std::string_view word) {
  static constexpr std::array<std::string_view, 13> kCommands = {
      "CATALOG", "CDTEXTFILE", "FILE", "FLAGS",      "INDEX", "ISRC", "PERFORMER",
      "POSTGAP", "PREGAP",     "REM",  "SONGWRITER", "TITLE", "TRACK"};
  return std::ranges::any_of(kCommands, [word](std::string_view c) { return SameWord(word, c); });
}

// Splits one line into words; a word in double quotes may hold spaces.
class Words {
 public:
  explicit Words(std::string_view line) : rest_(line) {}
  // The next word, or "" at the end of the line.
  std::string_view Next() {
    size_t i = 0;
    while (i < rest_.size() && (rest_[i] == ' ' || rest_[i] == '\t')) ++i;
    rest_.remove_prefix(i);
    if (rest_.empty()) return {};
    size_t end = 0;
    std::string_view word;
    if (rest_[0] == '"') {
      end = rest_.find('"', 1);
      if (end == std::string_view::npos) end = rest_.size();
      word = rest_.substr(1, end - 1);
      end = end < rest_.size() ? end + 1 : end;
    } else {
      end = rest_.find_first_of(" \t");
      if (end == std::string_view::npos) end = rest_.size();
      word = rest_.substr(0, end);
    }
    rest_.remove_prefix(end);
    return word;
  }

 private:
  std::string_view rest_;
};

// "mm:ss:ff" as a sector count; false when it is not such a time.
bool ParseTime(std::string_view t, uint64_t* sectors) {
  uint64_t part[3] = {};
  int k = 0;
  size_t digits = 0;
  for (const char c : t) {
    if (c == ':') {
      if (digits == 0 || ++k > 2) return false;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 4) {
      part[k] = part[k] * 10 + static_cast<uint64_t>(c - '0');
      ++digits;
    } else {
      return false;
    }
  }
  if (k != 2 || digits == 0 || part[1] >= 60 || part[2] >= 75) return false;
  *sectors = (part[0] * 60 + part[1]) * 75 + part[2];
  return true;
}

}  // namespace

CueParse ParseCueSheet(std::string_view text, CueDataTrack* out, std::string* why) {
  if (text.find('\0') != std::string_view::npos) return CueParse::kNotCue;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  enum { kBeforeFile, kInFile, kInTrack, kAfterTrack, kDone } state = kBeforeFile;
  bool first_command = true;
  bool have_start = false;
  uint64_t next_index00 = 0;
  bool next_has_index00 = false;
  while (!text.empty() && state != kDone) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end < text.size() ? end + 1 : end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Words words(line);
    const std::string_view command = words.Next();
    if (command.empty()) continue;
    if (first_command && !SameWord(command, "REM")) {
      if (!IsCommand(command)) return CueParse::kNotCue;
      first_command = false;
    }
    if (SameWord(command, "FILE")) {
      if (state != kBeforeFile) {
        state = kDone;  // the data track runs to the end of its file
        break;
      }
      out->file = std::string(words.Next());
      const std::string_view type = words.Next();
      if (out->file.empty()) {
        *why = "a FILE line names no file";
        return CueParse::kBad;
      }
      if (!SameWord(type, "BINARY")) {
        *why = "the first file is not BINARY";
        return CueParse::kBad;
      }
      state = kInFile;
    } else if (SameWord(command, "TRACK")) {
      if (state == kBeforeFile) {
        *why = "a TRACK comes before any FILE";
        return CueParse::kBad;
      }
      if (state == kInTrack || state == kAfterTrack) {
        state = kAfterTrack;
        continue;
      }
      words.Next();  // the track number
      std::string mode(words.Next());
      for (char& c : mode) c = UpCase(c);
      if (mode == "AUDIO") {
        *why = "the first track is an audio track";
        return CueParse::kBad;
      }
      if (!SectorFormatOf(mode, &out->format)) {
        *why = "the first track's mode is not MODE1/2048, MODE1/2352, MODE2/2352 or MODE2/2336";
        return CueParse::kBad;
      }
      state = kInTrack;
    } else if (SameWord(command, "INDEX") && (state == kInTrack || state == kAfterTrack)) {
      const std::string_view number = words.Next();
      uint64_t at = 0;
      if (!ParseTime(words.Next(), &at)) {
        *why = "an INDEX time is not mm:ss:ff";
        return CueParse::kBad;
      }
      const bool index01 = number == "01" || number == "1";
      const bool index00 = number == "00" || number == "0";
      if (state == kInTrack && index01 && !have_start) {
        out->first_sector = at;
        have_start = true;
      } else if (state == kAfterTrack && index00) {
        next_index00 = at;
        next_has_index00 = true;
      } else if (state == kAfterTrack && index01) {
        out->end_sector = next_has_index00 ? next_index00 : at;
        out->has_end = true;
        state = kDone;
      }
    }
  }
  if (first_command || state == kBeforeFile) return CueParse::kNotCue;
  if (state == kInFile) {
    *why = "no TRACK";
    return CueParse::kBad;
  }
  if (!have_start) {
    *why = "the first track has no INDEX 01";
    return CueParse::kBad;
  }
  if (out->has_end && out->end_sector <= out->first_sector) {
    *why = "the second track begins before the first";
    return CueParse::kBad;
  }
  return CueParse::kOk;
}

}  // namespace norvask

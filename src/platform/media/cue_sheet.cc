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
//   REM SESSION 02                the tracks below are of session 2
//   FILE "DATA.BIN" BINARY        a second file; its tracks count from 0 in it
//
// The data track is the first MODE1/MODE2 track of the last session that has
// one, whatever its number (audio tracks before it, as on a CD-Extra or
// mixed-mode disc, are passed over). Other commands (REM, TITLE, PERFORMER,
// FLAGS, PREGAP, ...) say nothing about where the data lies and are passed
// over.
#include "platform/media/cue_sheet.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/media/cd_track.h"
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

// A decimal number of one to four digits.
bool ParseNumber(std::string_view t, uint64_t* n) {
  if (t.empty() || t.size() > 4 || !std::ranges::all_of(t, [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  *n = 0;
  for (const char c : t) *n = *n * 10 + static_cast<uint64_t>(c - '0');
  return true;
}

}  // namespace

CueParse ParseCueSheet(std::string_view text, CueDataTrack* out, std::string* why) {
  if (text.find('\0') != std::string_view::npos) return CueParse::kNotCue;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  struct Track {
    int file;  // the ordinal of its FILE
    uint32_t session;
    bool data, known;  // known: AUDIO or a data mode norvask reads
    SectorFormat format;
    bool has00, has01;
    uint64_t index00, index01;
  };
  std::vector<std::string_view> files;
  std::vector<bool> binary;
  std::vector<Track> tracks;
  uint32_t session = 1;
  bool first_command = true;
  const auto bad = [why](const char* reason) {
    *why = reason;
    return CueParse::kBad;
  };
  while (!text.empty()) {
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
    if (SameWord(command, "REM")) {
      if (!SameWord(words.Next(), "SESSION")) continue;
      uint64_t n = 0;
      if (!ParseNumber(words.Next(), &n) || n < 1 || n > kMaxCdTracks)
        return bad("a REM SESSION is not 1 to 99");
      session = static_cast<uint32_t>(n);
    } else if (SameWord(command, "FILE")) {
      const std::string_view name = words.Next();
      if (name.empty()) return bad("a FILE line names no file");
      files.push_back(name);
      binary.push_back(SameWord(words.Next(), "BINARY"));
    } else if (SameWord(command, "TRACK")) {
      if (files.empty()) return bad("a TRACK comes before any FILE");
      if (tracks.size() == kMaxCdTracks) return bad("more than 99 tracks");
      words.Next();  // the track number
      std::string mode(words.Next());
      for (char& c : mode) c = UpCase(c);
      Track t{static_cast<int>(files.size()) - 1, session, false, mode == "AUDIO", {}, false, false, 0, 0};
      if (SectorFormatOf(mode, &t.format)) t.data = t.known = true;
      tracks.push_back(t);
    } else if (SameWord(command, "INDEX") && !tracks.empty() && tracks.back().file + 1 == int(files.size())) {
      const std::string_view number = words.Next();
      uint64_t at = 0;
      if (!ParseTime(words.Next(), &at)) return bad("an INDEX time is not mm:ss:ff");
      Track& t = tracks.back();
      if ((number == "01" || number == "1") && !t.has01) {
        t.index01 = at;
        t.has01 = true;
      } else if ((number == "00" || number == "0") && !t.has00) {
        t.index00 = at;
        t.has00 = true;
      }
    }
  }
  if (first_command || files.empty()) return CueParse::kNotCue;
  if (tracks.empty()) return bad("no TRACK");
  const Track* shown = nullptr;
  for (const Track& t : tracks) {
    if (t.data && (shown == nullptr || t.session > shown->session)) shown = &t;
  }
  if (shown == nullptr) {
    const bool unknown = std::ranges::any_of(tracks, [](const Track& t) { return !t.known; });
    return bad(unknown ? "no track is of mode MODE1/2048, MODE1/2352, MODE2/2352 or MODE2/2336"
                       : "every track is an audio track");
  }
  if (!binary[static_cast<size_t>(shown->file)]) return bad("the data track's file is not BINARY");
  if (!shown->has01) return bad("the data track has no INDEX 01");
  out->file = std::string(files[static_cast<size_t>(shown->file)]);
  out->format = shown->format;
  out->session = shown->session;
  out->first_sector = shown->index01;
  out->has_end = false;
  const Track* next = shown + 1;
  if (next != tracks.data() + tracks.size() && next->file == shown->file && (next->has00 || next->has01)) {
    out->end_sector = next->has00 ? next->index00 : next->index01;
    out->has_end = true;
    if (out->end_sector <= out->first_sector) return bad("the next track begins before the data track");
  }
  return CueParse::kOk;
}

}  // namespace norvask

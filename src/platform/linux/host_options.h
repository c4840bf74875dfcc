// The options that belong to the host rather than to the program: the words
// of the argument vector that begin with "--", GNU style.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/cp437.h"

namespace norvask {

inline constexpr char kDefaultPrinter[] = "/dev/lp0";
inline constexpr uint64_t kDefaultUnpackLimit = uint64_t{64} << 30;

struct DriveMapping {
  bool mapped = false;
  std::string path;
};

struct HostOptions {
  enum class Action : unsigned char { kRun, kHelp, kVersion, kError };
  Action action = Action::kRun;
  std::string error;                    // for kError: one line, without the program name
  std::array<DriveMapping, 26> drives;  // drives[0] is A:
  std::array<int, 26> partitions{};     // --partition: 0 the first FAT partition, N the N-th
  std::array<std::string, 26> members;  // --member: the archive member a drive is, "" for the first image
  uint64_t unpack_limit = kDefaultUnpackLimit;  // --unpack-limit: the bytes an archive member may unpack to
  std::vector<std::string> disks;               // --disk, in order: lettered as DOS letters them
  int codepage = 437;                           // --codepage: the character set of names and text
  std::string printer = kDefaultPrinter;
  bool printer_given = false;
  std::vector<std::string> words;  // the program's own words, in order
};

// Takes the host options off argv[1..argc). Parsing stops at the first
// --help, --version or error, which then decides the action.
HostOptions ParseHostOptions(int argc, const char* const* argv);

// The command tail of the program's own words: joined with single spaces and
// converted from UTF-8 to the code page of `glyphs`.
std::string CommandTail(const std::vector<std::string>& words, const GlyphTable& glyphs = Cp437Glyphs());

// `bytes` (a path or an option from the command line) in single quotes, fit
// for a message on standard error: nothing in it can move the cursor or
// change the terminal. A control character is shown as a backslash and three
// octal digits ("\033"); a byte that is not part of valid UTF-8, and each
// byte of a C1 control character (U+0080 to U+009F), as "\x" and two hex
// digits ("\x9b"); a backslash and a single quote are doubled by a backslash
// ("\\", "\'"), so that every escape reads one way. Other text stays.
std::string QuotedForMessage(std::string_view bytes);

// The text of --help.
std::string_view HostUsage();

}  // namespace norvask

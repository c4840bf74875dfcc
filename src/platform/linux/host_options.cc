/*
 * Turns the argument vector into a HostOptions, and prepares text for messages and for the
 * program's command tail. ParseHostOptions walks the words once: FindOption resolves a name
 * against the option table, the value is taken from the same word or the next, and Apply checks it
 * and stores it. Errors travel as text in HostOptions::error, and an action other than kRun ends
 * the walk. User text quoted in an error goes through QuotedForMessage first, so it cannot disturb
 * the terminal.
 */
#include "platform/linux/host_options.h"

#include <charconv>

#include "platform/linux/code_page.h"

namespace norvask {
namespace {

enum class Option : unsigned char {
  kDrive,
  kPartition,
  kMember,
  kUnpackLimit,
  kDisk,
  kCodepage,
  kPrinter,
  kHelp,
  kVersion
};

struct OptionName {
  std::string_view name;
  Option option;
  bool takes_value;
};

// The table's order carries no meaning. A shared beginning does: "--d" fits drive and disk and is
// refused, while "--dr" is enough for drive.
constexpr OptionName kOptions[] = {
    {"drive", Option::kDrive, true},      {"partition", Option::kPartition, true},
    {"member", Option::kMember, true},    {"unpack-limit", Option::kUnpackLimit, true},
    {"disk", Option::kDisk, true},        {"codepage", Option::kCodepage, true},
    {"printer", Option::kPrinter, true},  {"help", Option::kHelp, false},
    {"version", Option::kVersion, false},
};

// Zero is refused on the command line because HostOptions::partitions uses it for "none given".
constexpr int kMaxPartition = 1024;

// A whole decimal number, or -1.
int Number(std::string_view text) {
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Trailing characters, as in "12x", and overflow give -1. A minus sign is parsed, so "-5" comes
  // back as -5 and callers must check the range.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? n : -1;
}

// The option that `name` names in full or as an unambiguous prefix, as GNU
// programs take them; nullptr with *error set otherwise.
const OptionName* FindOption(std::string_view name, std::string* error) {
  const OptionName* found = nullptr;
  int matches = 0;
  for (const OptionName& o : kOptions) {
    // An exact name wins at once, even if it were also the beginning of a longer one.
    if (o.name == name) return &o;
    // An empty name, as in "--=x", would otherwise be a prefix of every option and be reported as
    // ambiguous.
    if (!name.empty() && o.name.starts_with(name)) found = &o, ++matches;
  }
  if (matches == 1) return found;
  *error = (matches == 0 ? "unrecognized option " : "ambiguous option ") +
           QuotedForMessage("--" + std::string(name));
  return nullptr;
}

// A count of bytes: a whole decimal number, with K, M, G or T (in either
// case) for that many KiB, MiB, GiB or TiB; 0 when it is none or too large.
uint64_t ByteCount(std::string_view text) {
  int shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K':
        shift = 10;
        break;
      case 'm':
      case 'M':
        shift = 20;
        break;
      case 'g':
      case 'G':
        shift = 30;
        break;
      case 't':
      case 'T':
        shift = 40;
        break;
      default:
        break;
    }
  }
  // A lone "K" leaves an empty text here, which is refused below.
  if (shift != 0) text.remove_suffix(1);
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The limit is tested before shifting so that no high bits are lost: with T the largest count is
  // 2^24 - 1. "64G" passes and gives 64 << 30. A plain "0" also returns 0, so callers cannot tell
  // it from an error.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || n > (UINT64_MAX >> shift))
    return 0;
  return n << shift;
}

// Splits "X=REST" with X a letter: the drive index, or -1.
int DriveLetter(std::string_view value, std::string_view* rest) {
  // At least one character must follow the '=', so "D=" is refused. On this return *rest is
  // untouched; callers use it only with an index of 0 or more.
  if (value.size() < 3 || value[1] != '=') return -1;
  const char c = value[0];
  const int index = (c >= 'a' && c <= 'z') ? c - 'a' : (c >= 'A' && c <= 'Z') ? c - 'A' : -1;
  *rest = value.substr(2);
  return index;
}

// Applies one option with its value; false with *error set when it is bad.
bool Apply(Option option, std::string_view value, HostOptions* out) {
  std::string_view rest;
  switch (option) {
    case Option::kDrive: {
      const int d = DriveLetter(value, &rest);
      if (d < 0) {
        out->error = "invalid drive mapping " + QuotedForMessage(value) + " (expected LETTER=PATH)";
        return false;
      }
      // Assigning the whole mapping makes a later --drive for the same letter replace the earlier
      // one.
      out->drives[d] = {true, std::string(rest)};
      return true;
    }
    case Option::kPartition: {
      const int d = DriveLetter(value, &rest);
      const int n = d < 0 ? -1 : Number(rest);
      if (n < 1 || n > kMaxPartition) {
        out->error = "invalid partition " + QuotedForMessage(value) +
                     " (expected LETTER=NUMBER, NUMBER from 1 to " + std::to_string(kMaxPartition) + ")";
        return false;
      }
      out->partitions[d] = n;
      return true;
    }
    case Option::kMember: {
      const int d = DriveLetter(value, &rest);
      if (d < 0) {
        out->error = "invalid member " + QuotedForMessage(value) + " (expected LETTER=NAME)";
        return false;
      }
      out->members[d] = rest;
      return true;
    }
    case Option::kUnpackLimit: {
      const uint64_t n = ByteCount(value);
      if (n == 0) {
        out->error = "invalid unpack limit " + QuotedForMessage(value) +
                     " (expected a number of bytes, with K, M, G or T for KiB, MiB, GiB or TiB)";
        return false;
      }
      out->unpack_limit = n;
      return true;
    }
    case Option::kDisk:
      if (value.empty()) {
        out->error = "option '--disk' needs a path";
        return false;
      }
      // Unlike the per-letter options, repeats add up, and their order is kept because it decides
      // the lettering.
      out->disks.emplace_back(value);
      return true;
    case Option::kCodepage: {
      const int n = Number(value);
      if (!KnownCodePage(n)) {
        out->error = "unknown code page " + QuotedForMessage(value) + " (expected one of " +
                     std::string(KnownCodePages()) + ")";
        return false;
      }
      out->codepage = n;
      return true;
    }
    case Option::kPrinter:
      if (value.empty()) {
        out->error = "option '--printer' needs a path";
        return false;
      }
      out->printer = value;
      // Tells an explicit --printer=/dev/lp0 from the default, which has the same path.
      out->printer_given = true;
      return true;
    case Option::kHelp:
      out->action = HostOptions::Action::kHelp;
      return true;
    case Option::kVersion:
      out->action = HostOptions::Action::kVersion;
      return true;
  }
  return true;
}

}  // namespace

HostOptions ParseHostOptions(int argc, const char* const* argv) {
  HostOptions out;
  bool options_end = false;
  // Starts after the program name. Words behind --help, --version or an error are never looked at.
  for (int i = 1; i < argc && out.action == HostOptions::Action::kRun; ++i) {
    const std::string_view word = argv[i];
    // A word such as "/W" or "-x" belongs to the program, and so does everything after a bare
    // "--", even "--drive".
    if (options_end || !word.starts_with("--")) {
      out.words.emplace_back(word);
      continue;
    }
    if (word == "--") {
      options_end = true;
      continue;
    }
    const size_t eq = word.find('=');
    // The name ends at the first '=' only: in "--member=D=a.img" eq is 8, so the name is "member"
    // and the value keeps its own '=' as "D=a.img".
    const std::string_view name =
        word.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
    const OptionName* o = FindOption(name, &out.error);
    std::string_view value;
    if (o == nullptr) {
      out.action = HostOptions::Action::kError;
      continue;
    }
    if (!o->takes_value && eq != std::string_view::npos) {
      out.error = "option '--" + std::string(o->name) + "' doesn't allow an argument";
    } else if (o->takes_value && eq != std::string_view::npos) {
      value = word.substr(eq + 1);
    } else if (o->takes_value && i + 1 < argc) {
      // The next word is taken as the value whatever it looks like, even if it begins with "--",
      // and the loop then skips it.
      value = argv[++i];
    } else if (o->takes_value) {
      out.error = "option '--" + std::string(o->name) + "' requires an argument";
    }
    // The error is tested first so that Apply never runs with a value that was missing or not
    // allowed.
    if (!out.error.empty() || !Apply(o->option, value, &out)) out.action = HostOptions::Action::kError;
  }
  return out;
}

std::string QuotedForMessage(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "'";
  const auto hex = [&out](unsigned char b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  };
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t start = pos;
    const int32_t cp = DecodeUtf8(bytes, &pos);
    // This test must come before the one for control characters, as the -1 of an invalid byte is
    // also below 0x20. A C1 character has two bytes and gives two escapes: U+009B becomes
    // "\xc2\x9b".
    if (cp < 0 || (cp >= 0x80 && cp <= 0x9F)) {
      for (size_t k = start; k < pos; ++k) hex(static_cast<unsigned char>(bytes[k]));
    } else if (cp < 0x20 || cp == 0x7F) {
      out += '\\';
      // Three octal digits, highest first: escape is 27, which gives 0, 3 and 3, so "\033".
      out += static_cast<char>('0' + ((cp >> 6) & 7));
      out += static_cast<char>('0' + ((cp >> 3) & 7));
      out += static_cast<char>('0' + (cp & 7));
    } else {
      if (cp == '\\' || cp == '\'') out += '\\';
      out.append(bytes.substr(start, pos - start));
    }
  }
  out += '\'';
  return out;
}

std::string CommandTail(const std::vector<std::string>& words, const GlyphTable& glyphs) {
  std::string joined;
  for (const std::string& w : words) {
    // The test is on the joined text, not the word count, so empty words at the start add no space
    // while a later empty one does.
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  return FromUtf8(glyphs, joined);
}

}  // namespace norvask

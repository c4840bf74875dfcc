// The pieces of a listing as the tests expect them, byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvask::testing {

// `text` with every "·" turned into a space, so that expected lines can show their spaces.
inline std::string Dots(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "\xC2\xB7") {
      out += ' ';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// One line of text with its line end.
inline std::string Line(std::string_view text) { return Dots(text) + "\r\n"; }

// The report header for the test clock (21 December 1990, 9:05:07).
inline std::string Header(std::string_view label = {}) {
  std::string text = "\r\n\r\nVerevAzizavuro as of  Date 12/21/1990    Time 9:5:7\r\n\r\n";
  if (!label.empty()) text += "Volume Name is : " + std::string(label) + "\r\n\r\n";
  return text;
}

// The heading of a directory, given the part of its path that is shown.
inline std::string Heading(std::string_view shown) {
  return "\r\n\r\nThe Files in SubDir  " + std::string(shown) + " Are: \r\n\r\n";
}

// The space summary; the printer's has one space fewer after the plus sign.
inline std::string Summary(int64_t free, int64_t total, bool printer = false) {
  return "\r\n\r\nSpace Info:  " + std::to_string(total - free) + " Used Space" + (printer ? " + " : " +  ") +
         std::to_string(free) + " Free Space = " + std::to_string(total) + " Total Space\r\n";
}

// The summary of a test volume whose space was left as it is.
inline std::string DefaultSummary(bool printer = false) { return Summary(1048576, 2097152, printer); }

// What the 80-column screen's stream shows of a channel's text: a new row
// wherever a character lands in the last column.
inline std::string Wrapped(std::string_view text) {
  std::string out;
  int column = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "\r\n") {
      out += "\r\n";
      column = 0;
      ++i;
      continue;
    }
    out += text[i];
    if (++column == 80) {
      out += "\r\n";
      column = 0;
    }
  }
  return out;
}

// What stands between `head` and `tail` in `all`; the whole text, marked,
// when it does not begin and end with them.
inline std::string Between(const std::string& all, std::string_view head, std::string_view tail) {
  if (all.size() < head.size() + tail.size() || all.compare(0, head.size(), head) != 0 ||
      all.compare(all.size() - tail.size(), tail.size(), tail) != 0) {
    return "<not framed as expected>" + all;
  }
  return all.substr(head.size(), all.size() - head.size() - tail.size());
}

}  // namespace norvask::testing

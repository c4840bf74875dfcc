/*
 * Keeps a copy of the command tail with the start and length of each word, so the parameter
 * queries read run.tail without parsing again.
 */
#include "platform/dos/command_tail.h"

#include <algorithm>
#include <cstring>

#include "platform/dos.h"

namespace norvask::dos {

void detail::SplitTail(std::string_view tail, CommandTail& into) {
  const size_t n = std::min(tail.size(), static_cast<size_t>(kTailCapacity));
  // An empty view may carry a null pointer, which memcpy must not be given.
  if (n != 0) std::memcpy(into.text, tail.data(), n);
  into.word_count = 0;
  size_t i = 0;
  // " A  BC" gives starts 1 and 4, lengths 1 and 2; words past kMaxWords are dropped.
  while (i < n && into.word_count < kMaxWords) {
    while ((i < n) && static_cast<unsigned char>(into.text[i]) <= 32) ++i;
    // Trailing blanks end here, before an empty word is recorded.
    if (i >= n) break;
    const size_t start = i;
    while ((i < n) && static_cast<unsigned char>(into.text[i]) > 32) ++i;
    into.word_start[into.word_count] = static_cast<int>(start);
    into.word_length[into.word_count] = static_cast<int>(i - start);
    ++into.word_count;
  }
}

int ParamCount() { return detail::run.tail.word_count; }

ShortString<255> ParamStr(int i) {
  const detail::CommandTail& tail = detail::run.tail;
  ShortString<255> word;
  if (i >= 1 && i <= tail.word_count) {
    Assign(word, std::string_view(tail.text + tail.word_start[i - 1],
                                  static_cast<size_t>(tail.word_length[i - 1])));
  }
  return word;
}

}  // namespace norvask::dos

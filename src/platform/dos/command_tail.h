// The command tail split into words, for ParamCount and ParamStr.
#pragma once

#include <string_view>

#include "platform/dos/run_state.h"

namespace norvask::dos::detail {

// Keeps `tail` (up to kTailCapacity characters) and where its words are: runs
// of characters above the space, as DOS splits the command line.
void SplitTail(std::string_view tail, CommandTail& into);

}  // namespace norvask::dos::detail

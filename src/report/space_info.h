#pragma once

namespace norvask {

// The closing line: used, free and total bytes of drive `letter`.
void WriteSpaceInfo(char letter);

}  // namespace norvask

#pragma once

namespace norvask {

// Reads the drive, the wide layout and the printer copy from the arguments.
// Returns only with drive an upper-case letter; ends the run for the help
// option and for a drive character that is not a letter.
void ParseCommandLine(char& drive, bool& wrapFlag, bool& printFlag);

}  // namespace norvask

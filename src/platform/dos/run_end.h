// How a run ends, for the DOS services' own files: Halt and RunError are the
// program's ways (platform/dos.h); these are the DOS level's.
#pragma once

namespace norvask::dos::detail {

// Thrown by Halt, caught by RunProgram only.
struct ProgramEnd {
  int code;
};

// Ends the run at once because the console output has gone (a closed pipe).
[[noreturn]] void ConsoleGone();

}  // namespace norvask::dos::detail

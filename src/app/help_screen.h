#pragma once

namespace norvask {

// Writes the usage screen and ends the run with exit code 0.
[[noreturn]] void ShowHelp();

}  // namespace norvask

// What the other DOS services need of the console and printer statements.
#pragma once

#include <cstddef>
#include <string_view>

namespace norvask::dos::detail {

// Shows text on the screen, wrapping at column 80, with a line end when asked.
void ScreenOut(std::string_view text, bool line_end);
// Hands the printer statements gathered over, then the screen held behind
// them; a failure among them ends the run as it would have there.
void HandJournalOver();
// Hands everything gathered and the current row to the console.
void FlushConsole();
// Forgets what is gathered: the screen goes straight to the console again.
void EmptyJournal();
// Notes the directory of `drive` that a change is about to replace while
// printer statements are gathered, so that a failure among them undoes it.
void NoteDirChange(int drive);

}  // namespace norvask::dos::detail

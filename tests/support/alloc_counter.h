// Counts the heap allocations of the test program while counting is on.
#pragma once

namespace norvask::testing {

// Starts counting from zero.
void StartCountingAllocations();
// Stops counting and gives the number of allocations since the start.
long StopCountingAllocations();

}  // namespace norvask::testing

#pragma once

namespace norvask {

// One whole run: command line, drive check, header, the tree, the space line.
// Every way out ends the run through dos::Halt.
void RunListing();

}  // namespace norvask

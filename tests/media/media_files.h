// Helpers for the image access tests: a scratch directory, files written and
// read whole, the outside tools that make containers, and the identity of a
// file as the image source records it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/media/file_ids.h"
#include "support/scratch_dir.h"

namespace norvask::mediatest {

using ScratchDir = testing::ScratchDir;

// True when every tool named can be run. When one cannot and
// NORVASK_TEST_REQUIRE_TOOLS is set, also records a failure in the running
// test, so that its skip shows as the failure it is.
bool ToolsPresent(const std::vector<std::string>& tools);

// Runs a shell command in `dir` with TZ=UTC; true on exit 0.
bool Sh(const std::string& dir, const std::string& command);

using testing::ReadBytes;
using testing::WriteBytes;

// `n` pseudo-random bytes: a read shifted by a byte or more does not match.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed);

// What stat says of `path`, or st_ino 0 when it cannot be looked at.
struct stat StatOf(const std::string& path);

// (device, inode) of each file.
std::set<std::pair<dev_t, ino_t>> IdsOf(const FileIds& files);
std::set<std::pair<dev_t, ino_t>> IdsOfPaths(const std::vector<std::string>& paths);

}  // namespace norvask::mediatest

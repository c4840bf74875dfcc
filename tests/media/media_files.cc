/*
 * Brings the files a source recorded and the paths a test made to the same form, sets of (device,
 * inode) pairs, so that the two compare whatever the names or order. Inode 0 stands for a file
 * that stat cannot reach. Tools are looked for and run through the same shell wrapper, which
 * reports success alone.
 */
#include "media_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace norvask::mediatest {

bool Sh(const std::string& dir, const std::string& command) {
  // The parentheses put the whole command under the redirection, even one of several parts.
  const std::string full = "cd '" + dir + "' && PATH=\"$PATH:/usr/sbin:/sbin\" TZ=UTC; export PATH TZ; (" +
                           command + ") >/dev/null 2>&1";
  return std::system(full.c_str()) == 0;
}

bool ToolsPresent(const std::vector<std::string>& tools) {
  std::string missing;
  for (const std::string& tool : tools) {
    if (!Sh("/", "command -v " + tool)) missing += (missing.empty() ? "" : ", ") + tool;
  }
  // scripts/test.sh installs the tools and sets this: a test that would be
  // skipped for want of them fails instead.
  if (!missing.empty() && std::getenv("NORVASK_TEST_REQUIRE_TOOLS") != nullptr) {
    ADD_FAILURE() << missing << " missing: install qemu-utils and ewf-tools (bash scripts/deps.sh test)";
  }
  return missing.empty();
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  // Seed 0 starts from 1: a state of 0 would stay 0 through the shifts below.
  uint32_t x = seed * 2654435761U + 1;
  for (uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) st.st_ino = 0;
  return st;
}

std::set<std::pair<dev_t, ino_t>> IdsOf(const FileIds& files) {
  std::set<std::pair<dev_t, ino_t>> ids;
  for (const FileId& f : files) ids.insert({f.dev, f.ino});
  return ids;
}

std::set<std::pair<dev_t, ino_t>> IdsOfPaths(const std::vector<std::string>& paths) {
  std::set<std::pair<dev_t, ino_t>> ids;
  for (const std::string& path : paths) {
    const struct stat st = StatOf(path);
    // Without this a missing file would enter the set as inode 0.
    EXPECT_NE(st.st_ino, 0U) << path;
    ids.insert({st.st_dev, st.st_ino});
  }
  return ids;
}

}  // namespace norvask::mediatest

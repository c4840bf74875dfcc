/*
 * Checks which entries of a directory the reader marks as subdirectories, using a small host tree
 * that mixes plain subdirectories with a hidden one, files and a link. Marked turns the current
 * marks into a set of names, which the test compares after a first reading, after a rewind and
 * once the end is reached.
 */
#include "platform/hostdir/dir_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform/unique_fd.h"
#include "temp_tree.h"

namespace norvask {
namespace {

// The names the marks point at, in the reader's batch.
std::set<std::string> Marked(const DirReader& reader) {
  std::set<std::string> names;
  uint32_t before = 0;
  for (const uint32_t mark : reader.SubdirMarks()) {
    EXPECT_EQ(mark & DirReader::kUnknownMark, 0u) << "this host gives a type for every entry";
    // The first mark is exempt because it may be 0, the value `before` starts with.
    EXPECT_TRUE(names.empty() || mark > before) << "marks in the batch's order";
    before = mark;
    names.insert(reader.CName(mark));
  }
  return names;
}

TEST(DirReaderTest, SubdirMarksNamePlainSubdirectoriesOnlyInEveryReading) {
  testing::TempTree tree;
  for (const char* dir : {"alpha", "Beta.dir", "z"}) tree.Dir(dir);
  tree.Dir(".hidden");
  tree.File("file.txt");
  tree.File("dirlike");
  tree.Link("to-alpha", "alpha");
  const std::set<std::string> want{"alpha", "Beta.dir", "z"};
  UniqueFd fd(open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.Valid());
  DirReader reader;
  ASSERT_EQ(reader.Open(fd.Get(), false), 0);
  std::span<const std::string_view> names;
  ASSERT_EQ(reader.Next(&names), 0);
  // Three plain directories, the hidden one, two files and the link: "." and ".." are not
  // delivered.
  EXPECT_EQ(names.size(), 7u);
  EXPECT_EQ(Marked(reader), want);
  // Read again from the start, and once more after the end.
  ASSERT_EQ(reader.Rewind(), 0);
  ASSERT_EQ(reader.Next(&names), 0);
  EXPECT_EQ(Marked(reader), want);
  ASSERT_EQ(reader.Next(&names), 0);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(Marked(reader), want) << "the last batch stays";
}

}  // namespace
}  // namespace norvask

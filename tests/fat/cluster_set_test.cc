/*
 * Checks that a ClusterSet of 714 widely spaced values reports each one as new exactly once.
 */
#include "platform/names/cluster_set.h"

#include <gtest/gtest.h>

namespace norvask {
namespace {

TEST(ClusterSetTest, KnowsEveryClusterOfAListingBeyondItsShortList) {
  ClusterSet set;
  for (uint32_t round = 0; round < 3; ++round) {
    for (uint32_t c = 2; c < 5000; c += 7) EXPECT_TRUE(set.Insert(c * 131072 + round)) << c;
    for (uint32_t c = 2; c < 5000; c += 7) EXPECT_FALSE(set.Insert(c * 131072 + round)) << c;
    // Would be refused in later rounds if Clear left anything behind.
    EXPECT_TRUE(set.Insert(3));
    set.Clear();  // a new listing has met nothing
  }
}

}  // namespace
}  // namespace norvask

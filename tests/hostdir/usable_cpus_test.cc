#include "platform/hostdir/usable_cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <string_view>
#include <vector>

namespace norvask {
namespace {

TEST(UsableCpusTest, BandwidthLimitInWholeCpus) {
  struct Case {
    std::string_view text;
    int cpus;
  } const cases[] = {
      {"max 100000\n", 0},     // no limit
      {"200000 100000\n", 2},  //
      {"150000 100000\n", 1},  // a part of a CPU buys no helper
      {"50000 100000\n", 1},   // under one CPU: still the listing's own
      {"100000 0\n", 0},       // no period: not a limit
      {"", 0},
      {"100000", 0},
      {"x 100000\n", 0},
      {"100000 100000 7\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CpusOfQuota(c.text), c.cpus) << c.text;
}

TEST(UsableCpusTest, UnifiedGroupFromProcSelfCgroup) {
  EXPECT_EQ(UnifiedCgroupPath("0::/user.slice/session-1.scope\n"), "/user.slice/session-1.scope");
  EXPECT_EQ(UnifiedCgroupPath("4:memory:/a\n1:cpu:/\n0::/\n"), "/");
  EXPECT_EQ(UnifiedCgroupPath("4:memory:/a\n1:cpu,cpuacct:/b\n"), "");  // only v1 hierarchies
  EXPECT_EQ(UnifiedCgroupPath(""), "");
}

TEST(UsableCpusTest, HelpersGetCpusOfTheirOwnOnlyOnAFewCpus) {
  struct Case {
    std::vector<int> mask;
    int own;
    int helpers;
    std::vector<int> cpus;
  } const cases[] = {
      {{5, 6}, 5, 1, {6}},       {{5, 6}, 6, 1, {5}},
      {{5, 6}, 9, 1, {5}},        // the listing's CPU outside the mask: the first
      {{5, 6}, -1, 1, {5}},       // or not known
      {{3, 4, 7}, 4, 2, {3, 7}},  //
      {{3, 4, 7}, 4, 1, {}},      // more CPUs than needed: the scheduler places it
      {{0, 1, 2, 3}, 0, 2, {}},   //
      {{5}, 5, 1, {}},            // no CPU but the listing's
      {{5, 6}, 5, 0, {}},         // no helper
  };
  for (const Case& c : cases) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (const int cpu : c.mask) CPU_SET(cpu, &mask);
    int out[8] = {};
    const int n = HelperCpus(mask, c.own, c.helpers, out);
    EXPECT_EQ(std::vector<int>(out, out + n), c.cpus) << "own " << c.own << ", helpers " << c.helpers;
  }
}

TEST(UsableCpusTest, NoMoreThanTheAffinityMaskAllows) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
  const int n = UsableCpus();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, CPU_COUNT(&cpus));
}

}  // namespace
}  // namespace norvask

/*
 * Works out how many CPUs the process can use at once, and picks CPUs for helper threads.
 * UsableCpus starts from the affinity mask, takes the group path from UnifiedCgroupPath and lowers
 * the count by what CpusOfQuota makes of the cpu.max files from that group up to the root. A file
 * that cannot be read counts as no limit. HelperCpus works apart from these, on a mask its caller
 * passes in.
 */
#include "platform/hostdir/usable_cpus.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace norvask {
namespace {

// The start of the small file at `path`, into buf[n]; empty when it cannot be read.
std::string_view ReadSmall(const char* path, char* buf, size_t n) {
  const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return {};
  const ssize_t got = read(fd.Get(), buf, n);
  return got > 0 ? std::string_view(buf, static_cast<size_t>(got)) : std::string_view();
}

// Succeeds only when digits fill all of `text` and the value fits 64 bits; this is how "max" is
// refused.
bool ParseNumber(std::string_view text, uint64_t* out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int CpusOfQuota(std::string_view cpu_max) {
  while (!cpu_max.empty() && (cpu_max.back() == '\n' || cpu_max.back() == ' ')) cpu_max.remove_suffix(1);
  const size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) return 0;
  uint64_t quota = 0;
  uint64_t period = 0;
  if (!ParseNumber(cpu_max.substr(0, space), &quota) || !ParseNumber(cpu_max.substr(space + 1), &period) ||
      period == 0) {
    return 0;  // "max": no limit
  }
  const uint64_t whole = quota / period;
  // A quota of 50000 in a period of 100000 divides to 0, which callers would take for no limit, so
  // it becomes 1; the upper bound keeps the cast in range.
  return static_cast<int>(std::clamp<uint64_t>(whole, 1, CPU_SETSIZE));
}

std::string_view UnifiedCgroupPath(std::string_view proc_cgroup) {
  while (!proc_cgroup.empty()) {
    const size_t end = proc_cgroup.find('\n');
    const std::string_view line = proc_cgroup.substr(0, end);
    // Dropping three characters keeps the slash: "0::/a/b" gives "/a/b".
    if (line.starts_with("0::/")) return line.substr(3);
    if (end == std::string_view::npos) break;
    proc_cgroup.remove_prefix(end + 1);
  }
  return {};
}

int HelperCpus(const cpu_set_t& mask, int own, int helpers, int* out) {
  const int count = CPU_COUNT(&mask);
  const bool own_in_mask = own >= 0 && own < CPU_SETSIZE && CPU_ISSET(own, &mask);
  // With 3 helpers and own CPU 2, a mask of CPUs 0 to 3 passes and gives 0, 1, 3; a mask of five
  // CPUs gives 0.
  if (helpers <= 0 || count > helpers + 1 || count - (own_in_mask ? 1 : 0) < helpers) return 0;
  int n = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && n < helpers; ++cpu) {
    if (CPU_ISSET(cpu, &mask) && cpu != own) out[n++] = cpu;
  }
  return n;
}

int UsableCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  int count = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  // A bandwidth limit on the group or any group above it holds for the process.
  char buf[4096];
  std::string dir(UnifiedCgroupPath(ReadSmall("/proc/self/cgroup", buf, sizeof buf)));
  if (dir.empty()) return std::max(count, 1);
  for (;;) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const std::string file = "/sys/fs/cgroup" + (dir == "/" ? std::string() : dir) + "/cpu.max";
    char text[64];
    if (const int limit = CpusOfQuota(ReadSmall(file.c_str(), text, sizeof text)); limit > 0) {
      count = std::min(count, limit);
    }
    if (dir == "/") break;
    // Steps to the parent: "/a/b", "/a", then "/", where the minimum length of 1 keeps the slash
    // that ends the loop.
    dir.resize(std::max<size_t>(dir.rfind('/'), 1));
  }
  return std::max(count, 1);
}

}  // namespace norvask

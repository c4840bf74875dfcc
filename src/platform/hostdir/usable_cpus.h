// How many CPUs this process can keep busy at once: what sizes the entry
// prober's helper threads.
#pragma once

#include <string_view>

namespace norvask {

// The CPUs the process may run on (its affinity mask), fewer when its cgroup
// (or one above it) has a CPU bandwidth limit that allows less: a limit of
// 1.5 CPUs counts as 1. At least 1.
int UsableCpus();

// The whole CPUs a cgroup v2 `cpu.max` text ("150000 100000\n") allows, 0
// for no limit ("max 100000") or a text of another form.
int CpusOfQuota(std::string_view cpu_max);

// The path of the process's cgroup v2 group in `/proc/self/cgroup` text (its
// "0::/path" line), empty when it has none.
std::string_view UnifiedCgroupPath(std::string_view proc_cgroup);

}  // namespace norvask

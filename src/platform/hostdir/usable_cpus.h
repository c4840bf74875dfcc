// How many CPUs this process can keep busy at once: what sizes the entry
// prober's helper threads.
#pragma once

#include <sched.h>

#include <string_view>

namespace norvask {

// The CPUs the process may run on (its affinity mask), fewer when its cgroup
// (or one above it) has a CPU bandwidth limit that allows less: a limit of
// 1.5 CPUs counts as 1. At least 1.
int UsableCpus();

// The whole CPUs a cgroup v2 `cpu.max` text ("150000 100000\n") allows, 0
// for no limit ("max 100000") or a text of another form.
int CpusOfQuota(std::string_view cpu_max);

// The CPUs for `helpers` threads of their own when the affinity mask `mask`
// holds no more CPUs than those and the thread running on `own` (-1 when not
// known): `helpers` of its CPUs other than `own`, lowest first, into out[],
// their count returned. 0 when the mask holds more, or too few: the scheduler
// then places the helpers.
int HelperCpus(const cpu_set_t& mask, int own, int helpers, int* out);

// The path of the process's cgroup v2 group in `/proc/self/cgroup` text (its
// "0::/path" line), empty when it has none.
std::string_view UnifiedCgroupPath(std::string_view proc_cgroup);

}  // namespace norvask

#include "platform/hostdir/entry_prober.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>

#include "platform/hostdir/usable_cpus.h"
#include "platform/unique_fd.h"

namespace norvask {
namespace {

// Counts the runs in a row that were slow, from the helpers' timings; the
// count, read by every helper, is written only when it changes.
void NoteRun(std::atomic<int>& runs, bool slow) {
  if (slow) {
    runs.fetch_add(1, std::memory_order_relaxed);
  } else if (runs.load(std::memory_order_relaxed) != 0) {
    runs.store(0, std::memory_order_relaxed);
  }
}

// Scores the runs whose probes were costly: a cheap one takes back four, so
// that only a host where most are costly reaches kCostlyScore, not one where
// a few are (a helper preempted, some inodes read in).
void NoteCostly(std::atomic<int>& score, bool costly) {
  const int now = score.load(std::memory_order_relaxed);
  if (costly) {
    score.store(now + 1, std::memory_order_relaxed);  // a race loses a count at most
  } else if (now != 0) {
    score.store(std::max(now - 4, 0), std::memory_order_relaxed);
  }
}

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Sleeps while `word` holds `expected` (or until woken for nothing).
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace

EntryProber::~EntryProber() {
  if (helper_count_ == 0) return;
  // The tasks are over: the listing waits for them before it goes. A listing
  // that ends early (a break, a failed write) leaves its run and the runs
  // ahead behind: nothing more of them is probed.
  for (Run& run : runs_) StopRun(run, -1);
  Stop(-1);
  quit_.store(true);
  posted_.fetch_add(1);  // wakes the helpers
  FutexWake(posted_, kMaxHelpers);
  for (int k = 0; k < helper_count_; ++k) helpers_[k].thread.join();
}

void EntryProber::ProbeOne(int dir_fd, const char* name, DosAttribReader& dos_attrib, StampPacker& stamps,
                           Probe* out) {
  struct stat st {};
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    out->err = errno;
    return;
  }
  out->err = 0;
  out->mode = st.st_mode;
  out->dev = st.st_dev;
  out->ino = st.st_ino;
  out->size = st.st_size;
  // Made here, so that a helper takes the time zone's work of its share too.
  out->stamp = stamps.Pack(st.st_mtime);
  const bool dir = S_ISDIR(st.st_mode);
  out->stored_attr = dir || S_ISREG(st.st_mode) ? dos_attrib.Read(dir_fd, name, st.st_dev) : -1;
  out->enterable = !dir || faccessat(dir_fd, name, R_OK | X_OK, AT_EACCESS) == 0;
}

bool EntryProber::Claim(Run& run, size_t i) {
  uint32_t expected = kFree;
  return run.slots[i].state.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel);
}

bool EntryProber::AwaitSlot(const Slot& slot) {
  // A helper has it: one probe's time (about 4 us), unless the helper was
  // preempted (on a machine busy with other work) or its probe waits for
  // the disk.
  const auto until = std::chrono::steady_clock::now() + kAwaitSlotFor;
  for (int spin = 1;; ++spin) {
    if (slot.state.load(std::memory_order_acquire) == kDone) return true;
    Pause();
    if (spin % 16 == 0 && std::chrono::steady_clock::now() > until) return false;
  }
}

void EntryProber::AbandonRun(Run& run) {
  const uint64_t number = run.work.load(std::memory_order_relaxed) >> 32;
  // Sequentially consistent with the helper's inflight then work, so that
  // either it sees nothing left or StopRun sees it in flight.
  run.work.store((number + 1) << 32);  // nothing left to take
}

void EntryProber::StopRun(Run& run, int dir_fd) {
  AbandonRun(run);
  // A helper in flight finishes the probe it has begun, and no more of its
  // chunk: microseconds, unless its probe waits for the disk.
  for (int spin = 1; run.inflight.load() != 0; ++spin) {
    if (spin < 1000) {
      Pause();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds{20});
    }
  }
  run.fd = dir_fd;
}

bool EntryProber::PrepareRun(Run& run, int dir_fd, const DirReader& reader, size_t helped_from) {
  StopRun(run, dir_fd);
  run.reader = &reader;
  const size_t n = reader.Size();
  if (n > run.capacity) {
    run.capacity = n + n / 2;
    run.slots = std::make_unique<Slot[]>(run.capacity);
  }
  for (size_t i = 0; i < n; ++i) run.slots[i].state.store(kFree, std::memory_order_relaxed);
  return n >= helped_from;
}

void EntryProber::PublishRun(Run& run) {
  const uint64_t number = run.work.load(std::memory_order_relaxed) >> 32;
  run.work.store(number << 32 | run.reader->Size());
  posted_.fetch_add(1);
}

void EntryProber::StartRun(Run& run, int dir_fd, const DirReader& reader, size_t helped_from) {
  if (!PrepareRun(run, dir_fd, reader, helped_from)) return;
  if (!helpers_started_) {
    helpers_started_ = true;
    AddHelpers(HelpersWanted(), false);
  }
  if (helper_count_ == 0) return;
  AddCostlyHelpers();
  if (!waiting_helpers_ && slow_runs_.load(std::memory_order_relaxed) >= kSlowRunsFor) {
    waiting_helpers_ = true;
    AddHelpers(helper_count_ + kDiskHelpers, true);
  }
  PublishRun(run);
  // Sequentially consistent with a helper's awake_ and its futex's look at
  // posted_: a helper awake sees the new count before it sleeps. With every
  // helper asleep, one is woken for a large run, or once a few runs wait (a
  // wake-up costs the listing about a probe's time); it wakes the next
  // while work is left.
  if (awake_.load() == 0 && sleepers_.load() != 0 &&
      (reader.Size() >= kWakeFor || ++unwoken_runs_ >= kWakeEvery)) {
    unwoken_runs_ = 0;
    WakeOne();
  }
}

void EntryProber::AddCostlyHelpers() {
  if (costly_helpers_ || costly_score_.load(std::memory_order_relaxed) < kCostlyScore) return;
  costly_helpers_ = true;
  int cpu_helpers = 0;
  for (int k = 0; k < helper_count_; ++k) cpu_helpers += helpers_[k].waits_only ? 0 : 1;
  AddHelpers(helper_count_ + std::clamp(UsableCpus() - 1 - cpu_helpers, 0, kCostlyHelpers), false);
}

void EntryProber::StartAt(int index, int dir_fd, const DirReader& reader) {
  // A task runs on a helper, which looks for work as soon as it is done:
  // nobody needs waking.
  if (PrepareRun(runs_[index], dir_fd, reader, 1)) PublishRun(runs_[index]);
}

void EntryProber::StartAhead(int index, int dir_fd, const DirReader& reader) {
  // However small, as nothing waits for it: probed ahead, its entries cost
  // the listing nothing when its turn comes.
  StartRun(runs_[index], dir_fd, reader, 1);
}

void EntryProber::StopAt(int index) { StopRun(runs_[index], -1); }

void EntryProber::TakeOver(int index) {
  AbandonRun(CurrentRun());
  current_.store(index, std::memory_order_relaxed);
  AddCostlyHelpers();
}

void EntryProber::Post(int index, Task* task) {
  tasks_[index] = task;
  tasks_posted_.fetch_add(1);
  task_state_[index].store(kPosted, std::memory_order_release);
  posted_.fetch_add(1);
}

void EntryProber::WakeForTasks() {
  // Helpers awake and looking see them; with none looking, one is woken, as
  // the listing soon waits for what the tasks read.
  if (looking_.load() == 0 && sleepers_.load() != 0) WakeOne();
}

bool EntryProber::TakeBack(int index) {
  uint32_t state = kPosted;
  if (!task_state_[index].compare_exchange_strong(state, kNoTask, std::memory_order_acq_rel)) return false;
  tasks_posted_.fetch_sub(1);
  return true;
}

void EntryProber::SetOrder(const int* indices, int count) {
  for (int k = 0; k < count; ++k) order_[k].store(indices[k], std::memory_order_relaxed);
  order_count_.store(count, std::memory_order_release);
}

bool EntryProber::RunTaskOf(int index) {
  // Taken, as TakeBack takes it: the index is free for the next task once
  // this one has told the listing it is done (it settles a word the listing
  // waits on), which is the last it does.
  uint32_t state = kPosted;
  if (task_state_[index].load(std::memory_order_relaxed) != kPosted ||
      !task_state_[index].compare_exchange_strong(state, kNoTask, std::memory_order_acq_rel)) {
    return false;
  }
  tasks_posted_.fetch_sub(1);
  tasks_[index]->Run();
  return true;
}

bool EntryProber::RunTask() {
  if (tasks_posted_.load(std::memory_order_relaxed) <= 0) return false;
  // The nearest directory first; any other posted since the order was set.
  const int count = order_count_.load(std::memory_order_acquire);
  for (int k = 0; k < count; ++k) {
    if (RunTaskOf(order_[k].load(std::memory_order_relaxed))) return true;
  }
  for (int index = 0; index < kRuns; ++index) {
    if (RunTaskOf(index)) return true;
  }
  return false;
}

void EntryProber::Settle(std::atomic<uint32_t>& word, uint32_t value) {
  if (word.exchange(value, std::memory_order_acq_rel) == kPendingWaited) FutexWake(word, INT_MAX);
}

void EntryProber::AwaitSettled(std::atomic<uint32_t>& word) {
  // A directory's reading: microseconds, unless it waits for the disk.
  for (int spin = 0; spin < 2000; ++spin) {
    if (word.load(std::memory_order_acquire) < kPending) return;
    Pause();
  }
  uint32_t state = kPending;
  word.compare_exchange_strong(state, kPendingWaited, std::memory_order_acq_rel);
  while ((state = word.load(std::memory_order_acquire)) >= kPending) FutexWait(word, state);
}

void EntryProber::WakeOne() {
  posted_.fetch_add(1);
  FutexWake(posted_, 1);
}

void EntryProber::Start(int dir_fd, const DirReader& reader) {
  StartRun(CurrentRun(), dir_fd, reader, kHelperFrom);
}

void EntryProber::Stop(int dir_fd) { StopRun(CurrentRun(), dir_fd); }

const Probe& EntryProber::Get(size_t i) {
  Run& run = CurrentRun();
  Slot& slot = run.slots[i];
  if (Claim(run, i)) {
    ProbeOne(run.fd, run.reader->CName(i), dos_attrib_, stamps_, &slot.probe);
    slot.state.store(kDone, std::memory_order_release);
  } else if (slot.state.load(std::memory_order_acquire) != kDone && !AwaitSlot(slot)) {
    // Rather than wait for a helper that may not run again for a while, the
    // listing probes the entry too; the helper's probe goes unread.
    ProbeOne(run.fd, run.reader->CName(i), dos_attrib_, stamps_, &own_probe_);
    return own_probe_;
  }
  return slot.probe;
}

void EntryProber::WaitForWork(uint32_t idle, Helper* helper) {
  // The next directory usually comes within microseconds: look for it a while
  // before sleeping, which spares the listing a wake-up call per directory.
  const auto spin_for = !helper->spins ? kSpinBriefly : helper->slept ? kSpinAfterSleep : kSpinFor;
  const auto until = std::chrono::steady_clock::now() + spin_for;
  looking_.fetch_add(1);
  for (int spin = 1; !helper->waits_only; ++spin) {
    if (posted_.load(std::memory_order_relaxed) != idle) {
      looking_.fetch_sub(1);
      helper->slept = false;
      return;
    }
    Pause();
    if (spin % 64 == 0 && std::chrono::steady_clock::now() > until) break;
  }
  helper->DropOwnFd();
  helper->slept = true;
  sleepers_.fetch_add(1);
  looking_.fetch_sub(1);
  awake_.fetch_sub(1);
  FutexWait(posted_, idle);
  awake_.fetch_add(1);
  sleepers_.fetch_sub(1);
}

int EntryProber::HelpersWanted() {
  // Helpers only where they do not take the listing's CPU: none on one.
  return std::clamp(UsableCpus() - 1, 0, kCpuHelpers);
}

void EntryProber::AddHelpers(int total, bool waits_only) {
  // Helpers start with every signal blocked, so that signals (the break key)
  // reach the program's own thread as if there were no helpers.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  // On as few CPUs as the helpers and the listing's thread, each helper that
  // spins gets one of its own, other than the listing's: left to itself the
  // scheduler may keep a helper woken by the listing's thread on that
  // thread's CPU while another stands idle (on two CPUs a listing then took
  // up to twice as long). The listing's thread stays free to move.
  int cpus[kSpinningHelpers] = {};
  int pinned = 0;
  if (cpu_set_t mask; !waits_only && sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int spinning = std::min(total, kSpinningHelpers) - helper_count_;
    if (spinning > 0) pinned = HelperCpus(mask, sched_getcpu(), spinning, cpus);
  }
  for (int k = 0; helper_count_ < total; ++helper_count_, ++k) {
    Helper& helper = helpers_[helper_count_];
    helper.waits_only = waits_only;
    helper.spins = !waits_only && helper_count_ < kSpinningHelpers;
    awake_.fetch_add(1);
    try {
      helper.thread = std::thread(&EntryProber::HelperLoop, this, &helper);
    } catch (const std::system_error&) {
      awake_.fetch_sub(1);
      break;  // no thread to be had: the listing probes what the others leave
    }
    if (k < pinned) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpus[k], &one);
      pthread_setaffinity_np(helper.thread.native_handle(), sizeof one, &one);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

int EntryProber::HelperFd(Run& run, uint64_t work, Helper* helper) {
  const bool held = helper->own_run == &run && helper->own_number == work >> 32;
  if (!held) {
    if ((work & kCountMask) < kOwnFdFrom) return run.fd;
    helper->own_fd.Reset(openat(run.fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    helper->own_run = &run;
    helper->own_number = work >> 32;
  }
  return helper->own_fd.Valid() ? helper->own_fd.Get() : run.fd;
}

bool EntryProber::Work(Run& run, Helper* helper) {
  if ((run.work.load(std::memory_order_acquire) & kCountMask) == 0) return false;
  run.inflight.fetch_add(1);
  uint64_t work = run.work.load();
  // A chunk from the end: entries [from, to).
  uint64_t to = 0;
  uint64_t from = 0;
  while ((to = work & kCountMask) != 0) {
    from = to - std::min(to, kChunk);
    if (run.work.compare_exchange_weak(work, work - (to - from))) break;
  }
  if (to == 0) {
    run.inflight.fetch_sub(1);
    return false;
  }
  // More left than this chunk and every helper awake busy: another may take it.
  if (from != 0 && looking_.load() == 0 && sleepers_.load() != 0) WakeOne();
  const int dir_fd = HelperFd(run, work, helper);
  // Until the disk is known to wait, each chunk's probes are timed together.
  const bool timed = to - from >= kTimedFrom && slow_runs_.load(std::memory_order_relaxed) < kSlowRunsFor;
  const auto begun = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  uint64_t probed = 0;
  bool ran_task = false;  // its time is no probe's
  for (uint64_t i = to; i-- > from;) {
    // Stopped: the rest is the listing's, if it is still wanted.
    if (i + 1 < to && run.work.load(std::memory_order_relaxed) >> 32 != work >> 32) break;
    if (!Claim(run, i)) {
      // The listing has come this far: the rest of the run is done or its own.
      uint64_t left = work - (to - from);
      run.work.compare_exchange_strong(left, (work >> 32) << 32);
      break;
    }
    Slot& slot = run.slots[i];
    ProbeOne(dir_fd, run.reader->CName(i), helper->dos_attrib, helper->stamps, &slot.probe);
    slot.state.store(kDone, std::memory_order_release);
    ++probed;
    // The listing soon waits for what a task reads: it goes before the rest
    // of the chunk, with the run let go meanwhile, so that stopping the run
    // never waits for the task. Stopped since, the rest is the listing's.
    if (tasks_posted_.load(std::memory_order_relaxed) > 0) {
      run.inflight.fetch_sub(1);
      ran_task = RunTask() || ran_task;
      run.inflight.fetch_add(1);
      if (run.work.load() >> 32 != work >> 32) break;
    }
  }
  // The run's last chunk: the directory's own descriptor is not kept open.
  if (from == 0) helper->DropOwnFd();
  run.inflight.fetch_sub(1);
  if (timed && !ran_task && probed >= kTimedFrom) {
    const auto took = std::chrono::steady_clock::now() - begun;
    NoteRun(slow_runs_, took >= slow_probe_ * static_cast<int64_t>(probed));
    if (!helper->waits_only) NoteCostly(costly_score_, took >= costly_probe_ * static_cast<int64_t>(probed));
  }
  return true;
}

void EntryProber::HelperLoop(Helper* helper) {
  for (;;) {
    const uint32_t posted = posted_.load(std::memory_order_acquire);
    if (quit_.load()) return;
    if (RunTask()) continue;
    // The current run first; then the runs ahead, the next first.
    const int current = current_.load(std::memory_order_relaxed);
    bool worked = Work(runs_[current], helper);
    const int count = order_count_.load(std::memory_order_acquire);
    for (int k = 0; k < count && !worked; ++k) {
      const int index = order_[k].load(std::memory_order_relaxed);
      if (index != current) worked = Work(runs_[index], helper);
    }
    if (!worked) WaitForWork(posted, helper);
  }
}

}  // namespace norvask

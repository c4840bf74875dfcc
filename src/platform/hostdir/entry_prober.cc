#include "platform/hostdir/entry_prober.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/hostdir/usable_cpus.h"
#include "platform/unique_fd.h"

namespace norvask {
namespace {

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

EntryProber::~EntryProber() {
  if (helper_count_ == 0) return;
  quit_.store(true);
  work_.fetch_add(kCountMask + 1);  // a new run number wakes the helpers
  work_.notify_all();
  for (int k = 0; k < helper_count_; ++k) helpers_[k].thread.join();
}

void EntryProber::ProbeOne(int dir_fd, const char* name, DosAttribReader& dos_attrib, Probe* out) {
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
  out->mtime = st.st_mtime;
  const bool dir = S_ISDIR(st.st_mode);
  out->stored_attr = dir || S_ISREG(st.st_mode) ? dos_attrib.Read(dir_fd, name, st.st_dev) : -1;
  out->enterable = !dir || faccessat(dir_fd, name, R_OK | X_OK, AT_EACCESS) == 0;
}

bool EntryProber::Claim(size_t i) {
  uint8_t expected = kFree;
  return slots_[i].state.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel);
}

void EntryProber::Stop(int dir_fd) {
  const uint64_t run = work_.load(std::memory_order_relaxed) >> 32;
  // Sequentially consistent with the helper's inflight_ then work_, so that
  // either it sees nothing left or this sees it in flight.
  work_.store((run + 1) << 32);  // nothing left to take
  for (int spin = 1; inflight_.load() != 0; ++spin) {
    if (spin < 1000) {
      Pause();
    } else {
      std::this_thread::yield();
    }
  }
  fd_ = dir_fd;
}

void EntryProber::Start(int dir_fd, const DirReader& reader) {
  Stop(dir_fd);
  reader_ = &reader;
  const size_t n = reader.Size();
  if (n > capacity_) {
    capacity_ = n + n / 2;
    slots_ = std::make_unique<Slot[]>(capacity_);
  }
  for (size_t i = 0; i < n; ++i) slots_[i].state.store(kFree, std::memory_order_relaxed);
  if (n < kHelperFrom) return;
  if (!helpers_started_) {
    helpers_started_ = true;
    AddHelpers(HelpersWanted(), false);
  }
  if (helper_count_ == 0) return;
  if (!waiting_helpers_ && slow_runs_.load(std::memory_order_relaxed) >= kSlowRunsFor) {
    waiting_helpers_ = true;
    AddHelpers(kMaxHelpers, true);
  }
  const uint64_t run = work_.load(std::memory_order_relaxed) >> 32;
  work_.store(run << 32 | n);
  if (sleepers_.load() != 0) work_.notify_all();
}

const Probe& EntryProber::Get(size_t i) {
  Slot& slot = slots_[i];
  if (Claim(i)) {
    ProbeOne(fd_, reader_->CName(i), dos_attrib_, &slot.probe);
    slot.state.store(kDone, std::memory_order_release);
  } else {
    // A helper has it: one probe's time at most.
    for (int spin = 1; slot.state.load(std::memory_order_acquire) != kDone; ++spin) {
      if (spin < 1000) {
        Pause();
      } else {
        std::this_thread::yield();
      }
    }
  }
  return slot.probe;
}

void EntryProber::WaitForWork(uint64_t idle, Helper* helper) {
  // The next directory usually comes within microseconds: look for it a while
  // before sleeping, which spares the listing a wake-up call per directory.
  const auto until = std::chrono::steady_clock::now() + (helper->slept ? kSpinAfterSleep : kSpinFor);
  for (int spin = 1; !helper->waits_only; ++spin) {
    if (work_.load(std::memory_order_relaxed) != idle) {
      helper->slept = false;
      return;
    }
    Pause();
    if (spin % 64 == 0 && std::chrono::steady_clock::now() > until) break;
  }
  helper->slept = true;
  sleepers_.fetch_add(1);
  work_.wait(idle);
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
  for (; helper_count_ < total; ++helper_count_) {
    Helper& helper = helpers_[helper_count_];
    helper.waits_only = waits_only;
    try {
      helper.thread = std::thread(&EntryProber::HelperLoop, this, &helper);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the listing probes what the others leave
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void EntryProber::HelperLoop(Helper* helper) {
  for (;;) {
    uint64_t work = work_.load(std::memory_order_acquire);
    if (quit_.load()) return;
    if ((work & kCountMask) == 0) {
      WaitForWork(work, helper);
      continue;
    }
    inflight_.fetch_add(1);
    work = work_.load();
    // In a large directory, a descriptor of its own: in a process of several
    // threads the kernel takes a reference on the descriptor's file for each
    // look-up, and two threads sharing one file fight over its count.
    UniqueFd own;
    if ((work & kCountMask) >= kOwnFdFrom) own.Reset(openat(fd_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int dir_fd = own.Valid() ? own.Get() : fd_;
    // Until the disk is known to wait, each run's probes are timed together.
    const bool timed =
        (work & kCountMask) >= kTimedFrom && slow_runs_.load(std::memory_order_relaxed) < kSlowRunsFor;
    const auto begun = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    uint64_t probed = 0;
    while ((work & kCountMask) != 0) {
      if (!work_.compare_exchange_weak(work, work - 1)) continue;
      const size_t i = (work & kCountMask) - 1;
      if (!Claim(i)) {
        // The listing has come this far: the rest of the run is done or its own.
        uint64_t left = work - 1;
        work_.compare_exchange_strong(left, (work >> 32) << 32);
        break;
      }
      Slot& slot = slots_[i];
      ProbeOne(dir_fd, reader_->CName(i), helper->dos_attrib, &slot.probe);
      slot.state.store(kDone, std::memory_order_release);
      ++probed;
      work = work_.load();
    }
    inflight_.fetch_sub(1);
    if (timed && probed >= kTimedFrom) {
      const auto took = std::chrono::steady_clock::now() - begun;
      if (took >= slow_probe_ * static_cast<int64_t>(probed)) {
        slow_runs_.fetch_add(1, std::memory_order_relaxed);
      } else {
        slow_runs_.store(0, std::memory_order_relaxed);
      }
    }
  }
}

}  // namespace norvask

// Looks up what the host knows of each entry of the directory being listed:
// one fstatat, the user.DOSATTRIB value, for a directory whether it can be
// entered. The listing asks for the entries in order on its own thread; helper
// threads work through the same entries from the other end at the same time,
// a few at a time, so that they meet the listing in the middle. Each entry is
// probed exactly once, by whichever thread claims it first.
//
// Besides the listing's run of entries there are runs ahead: the entries of
// the directories likely to be listed next, and after that. The helpers take
// them in turn once the listing's run leaves them nothing, and when the next
// directory's turn comes its run becomes the listing's with the probes
// already made.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/hostdir/dir_reader.h"
#include "platform/hostdir/host_entry.h"
#include "platform/unique_fd.h"

namespace norvask {

// What the host tells of one entry.
struct Probe {
  int err = 0;  // errno of fstatat; 0 when it worked and the rest is filled
  mode_t mode = 0;
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  uint32_t stamp = 0;     // the modification time, packed as PackStamp packs it
  int stored_attr = -1;   // user.DOSATTRIB, -1 when none
  bool enterable = true;  // false for a directory the user may not read or search
};

class EntryProber {
 public:
  // A helper's probes that take `slow_probe` each or longer, run after run,
  // show a host that waits for its disk: more helpers then keep more
  // look-ups in flight. Most probes taking `costly_probe` or longer show a
  // host that reads its inodes in (a tree not looked at lately): a few more
  // helpers then share the work, where CPUs are free for them.
  explicit EntryProber(std::chrono::nanoseconds slow_probe = kSlowProbe,
                       std::chrono::nanoseconds costly_probe = kCostlyProbe)
      : slow_probe_(slow_probe), costly_probe_(costly_probe) {}
  ~EntryProber();
  EntryProber(const EntryProber&) = delete;
  EntryProber& operator=(const EntryProber&) = delete;

  // Begins probing the entries of `reader` in the directory `dir_fd`. Both
  // must stay as they are until Stop (or the next Start).
  void Start(int dir_fd, const DirReader& reader);
  // The probe of entry i of the current run, i < the reader's size; it
  // stays until the next Get.
  const Probe& Get(size_t i);
  // Ends the helper's part of the current run; Get still works afterwards,
  // then on `dir_fd` (the same directory, perhaps under another descriptor).
  void Stop(int dir_fd);
  // Ends the helpers' part of the current run without waiting for those in
  // flight, which finish the probe they have begun (its result unread):
  // Start or Stop waits for them before the run is used again.
  void Abandon() { AbandonRun(CurrentRun()); }

  // The runs of the directories read ahead: kRuns runs, one of them the
  // current run, each known by its index. A run is started from a Task on a
  // helper, for an index the listing has handed to that task and does not
  // touch until the task is over; its `reader` and `dir_fd` stay as they are
  // until StopAt, until TakeOver makes it the current run, or until it is
  // started again. Without helpers the runs ahead are not probed at all.
  static constexpr int kAhead = 24;
  static constexpr int kRuns = kAhead + 1;
  void StartAt(int index, int dir_fd, const DirReader& reader);
  // StartAt on the listing's thread, which wakes a helper as Start does.
  void StartAhead(int index, int dir_fd, const DirReader& reader);
  void StopAt(int index);
  // Makes run `index` the current run, with the probes made so far; the
  // current run is abandoned, not waited for: whoever starts it again (or
  // StopAt) waits for its helpers.
  void TakeOver(int index);
  [[nodiscard]] int Current() const { return current_.load(std::memory_order_relaxed); }
  // The runs ahead (and their tasks) in the order the listing will want
  // them, for the helpers to take in that order after the current run;
  // others are not probed.
  void SetOrder(const int* indices, int count);

  // Work for a helper beside the probes, taken before any probe: the reading
  // of a directory ahead. One task for each index at a time.
  class Task {
   public:
    virtual ~Task() = default;
    virtual void Run() = 0;
  };
  // Hands `task` to the helpers as the task of `index`, whose task before,
  // if any, is over: it has settled what the listing waits for.
  void Post(int index, Task* task);
  // Wakes a helper for the tasks posted, unless one is looking for work.
  void WakeForTasks();
  // Takes the task of `index` back if no helper has begun it: true then.
  bool TakeBack(int index);

  // A word that a thread sets once from kPending to a settled value while
  // another may wait for that (a directory read ahead, say).
  enum : uint32_t { kPending = 0x10, kPendingWaited = 0x11 };
  static void Settle(std::atomic<uint32_t>& word, uint32_t value);
  static void AwaitSettled(std::atomic<uint32_t>& word);

  // True once helpers have started: without them a run ahead gains nothing.
  [[nodiscard]] bool Helped() const { return helper_count_ > 0; }
  [[nodiscard]] int Helpers() const { return helper_count_; }
  // The stamp packer of the listing's thread, for the stamps it makes itself.
  StampPacker& Stamps() { return stamps_; }

 private:
  struct Helper;
  struct Run;
  static constexpr size_t kHelperFrom = 4;    // smaller directories are probed on one thread
  static constexpr uint64_t kOwnFdFrom = 64;  // a run that pays for a helper's opening the directory again
  static constexpr uint64_t kCountMask = 0xFFFFFFFFu;
  // Entries a helper claims at once: the helpers share one counter per run,
  // which a claim per entry would keep moving between their CPUs.
  static constexpr uint64_t kChunk = 16;

  struct Slot {
    // kFree, kBusy (being probed), kDone.
    std::atomic<uint32_t> state{0};
    Probe probe;
  };
  enum : uint32_t { kFree = 0, kBusy = 1, kDone = 2 };

  static void ProbeOne(int dir_fd, const char* name, DosAttribReader& dos_attrib, StampPacker& stamps,
                       Probe* out);
  static bool Claim(Run& run, size_t i);
  // Waits briefly for a helper to finish `slot`: false when it has not.
  static bool AwaitSlot(const Slot& slot);
  // Leaves nothing of `run` for the helpers to take; those in flight may
  // finish the probe they have begun.
  static void AbandonRun(Run& run);
  // AbandonRun, and until no helper is in flight in it: its reader and
  // slots may then be used again, and Get probes through `dir_fd`.
  static void StopRun(Run& run, int dir_fd);
  // Hands the run to the helpers from `helped_from` entries on.
  void StartRun(Run& run, int dir_fd, const DirReader& reader, size_t helped_from);
  // StartRun's part that a task may do too: false when the run is too small.
  static bool PrepareRun(Run& run, int dir_fd, const DirReader& reader, size_t helped_from);
  void PublishRun(Run& run);
  // A helper runs a posted task, if there is one: false when there is none.
  bool RunTask();
  bool RunTaskOf(int index);
  // A helper's share of `run`, a chunk at a time: false when there was
  // nothing to take.
  bool Work(Run& run, Helper* helper);
  // The directory descriptor a helper probes `run` through.
  static int HelperFd(Run& run, uint64_t work, Helper* helper);
  static int HelpersWanted();
  // Adds the helpers for costly probes once the helpers' timings have shown
  // them; on the listing's thread, as it starts or takes over a run.
  void AddCostlyHelpers();
  // Starts helpers until there are `total`; `waits_only` ones never spin.
  void AddHelpers(int total, bool waits_only);
  // Wakes one sleeping helper.
  void WakeOne();
  void WaitForWork(uint32_t idle, Helper* helper);
  void HelperLoop(Helper* helper);

  // Each on cache lines of its own: the helpers claim entries through `work`.
  struct alignas(64) Run {
    int fd = -1;
    const DirReader* reader = nullptr;
    std::unique_ptr<Slot[]> slots;
    size_t capacity = 0;
    // The helpers' share: the run number above, the entries left to take
    // from the end below. A helper holds `inflight` while it may touch the run.
    std::atomic<uint64_t> work{0};
    std::atomic<int> inflight{0};
  };
  Run& CurrentRun() { return runs_[current_.load(std::memory_order_relaxed)]; }
  Run runs_[kRuns];
  // Which of runs_ is the current run; the runs ahead follow it round the
  // array. Only the listing's thread changes it; the helpers read it to take
  // the current run's entries first, then the next run's.
  std::atomic<int> current_{0};
  std::atomic<int> order_[kRuns]{};
  std::atomic<int> order_count_{0};
  // The listing's own probes' state, on lines of its own: the helpers read
  // the words above at every chunk.
  alignas(64) DosAttribReader dos_attrib_;
  StampPacker stamps_;
  Probe own_probe_;  // an entry the listing probed again rather than wait

  // Counts the runs handed to the helpers: a sleeping helper waits on it (a
  // futex, so that a helper with nothing to do sleeps rather than yields).
  alignas(64) std::atomic<uint32_t> posted_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<int> looking_{0};  // helpers awake and looking for work
  std::atomic<int> awake_{0};    // helpers not asleep
  // Runs posted, all helpers asleep, since one was last woken.
  int unwoken_runs_ = 0;
  static constexpr size_t kWakeFor = 64;
  static constexpr int kWakeEvery = 4;
  // How long a helper looks for the next directory before it sleeps: long
  // while directories follow each other quickly (opening and reading the
  // next one often takes the listing longer than 20 us; a helper woken from
  // sleep comes too late to take its half of a small directory), short once
  // it has had to sleep (the program is busy elsewhere, printing say). Only
  // the first kSpinningHelpers spin that long; the others, there to keep
  // many CPUs busy once the runs ahead pile up, look only briefly.
  static constexpr std::chrono::microseconds kSpinFor{100};
  static constexpr std::chrono::microseconds kSpinAfterSleep{10};
  static constexpr std::chrono::microseconds kSpinBriefly{5};
  // How long the listing waits for an entry a helper is probing before it
  // probes it too.
  static constexpr std::chrono::microseconds kAwaitSlotFor{10};
  std::atomic<bool> quit_{false};
  // The tasks, by index: posted, or none (taken by a helper, or back).
  enum : uint32_t { kNoTask = 0, kPosted = 1 };
  alignas(64) std::atomic<int> tasks_posted_{0};
  std::atomic<uint32_t> task_state_[kRuns]{};
  Task* tasks_[kRuns]{};
  // Each helper's state on lines of its own, as each writes its own as it
  // works (the run it holds a descriptor for, how its last wait ended).
  struct alignas(64) Helper {
    std::thread thread;
    DosAttribReader dos_attrib;
    StampPacker stamps;
    // Its own descriptor of the directory of the run it works on, in a large
    // run: in a process of several threads the kernel takes a reference on
    // the descriptor's file for each look-up, and threads sharing one file
    // fight over its count.
    UniqueFd own_fd;
    const Run* own_run = nullptr;
    uint64_t own_number = 0;
    void DropOwnFd() {
      own_fd.Reset();
      own_run = nullptr;
    }
    bool slept = false;       // its last wait ended in sleep
    bool spins = false;       // one of the first helpers, which look for work longest
    bool waits_only = false;  // one of the helpers added for a waiting disk
  };
  // Helpers, one fewer than the CPUs up to kCpuHelpers; while probes are
  // costly, kCostlyHelpers more, still one fewer than the CPUs in all; while
  // probes wait for the disk, kDiskHelpers more, which sleep between
  // directories and so take no CPU from the listing. A probe takes about
  // 2 us with the entry's inode in memory, 7 us with the inode read in:
  // more helpers on cheap probes only look for work, and make the others'
  // probes dearer (the kernel's locks for inodes and dentries are shared).
  static constexpr int kSpinningHelpers = 2;
  static constexpr int kCpuHelpers = 8;
  static constexpr int kCostlyHelpers = 2;
  static constexpr int kDiskHelpers = 4;
  static constexpr int kMaxHelpers = kCpuHelpers + kCostlyHelpers + kDiskHelpers;
  static constexpr std::chrono::nanoseconds kSlowProbe{std::chrono::microseconds{25}};
  static constexpr std::chrono::nanoseconds kCostlyProbe{std::chrono::microseconds{5}};
  static constexpr int kSlowRunsFor = 4;     // slow runs in a row that tell a waiting disk
  static constexpr int kCostlyScore = 16;    // see NoteCostly
  static constexpr uint64_t kTimedFrom = 4;  // shorter runs are not timed
  const std::chrono::nanoseconds slow_probe_;
  const std::chrono::nanoseconds costly_probe_;
  alignas(64) std::atomic<int> slow_runs_{0};
  std::atomic<int> costly_score_{0};
  Helper helpers_[kMaxHelpers];
  int helper_count_ = 0;
  bool helpers_started_ = false;  // with the first large directory
  bool waiting_helpers_ = false;  // the helpers for a waiting disk are started
  bool costly_helpers_ = false;   // those for costly probes
};

}  // namespace norvask

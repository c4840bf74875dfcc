/*
 * Passes calls on to the inner volume and then replaces its answer where a fault applies. The
 * inner call comes first even when its result is dropped, so the inner volume still sees it.
 * OpenDir advances the countdowns and sets up the listing that NextEntry then reads.
 */
#include "support/faulty_volume.h"

namespace norvask::testing {

void FaultyVolume::LoseDirAfterOpens(std::string_view dir, int opens) {
  lose_dir_ = std::string(dir);
  lose_after_ = opens;
}

void FaultyVolume::FailListing(std::string_view dir, int good, DosStatus status) {
  fail_dir_ = std::string(dir);
  fail_set_ = true;
  fail_good_ = good;
  fail_status_ = status;
}

bool FaultyVolume::Lost(std::string_view dir) const {
  if (!lost_) return false;
  // The backslash check keeps siblings apart: losing "\A\B" also loses "\A\B\C" but not "\A\BC".
  return dir == lose_dir_ || (dir.size() > lose_dir_.size() && dir.substr(0, lose_dir_.size()) == lose_dir_ &&
                              dir[lose_dir_.size()] == '\\');
}

DosStatus FaultyVolume::Ready() {
  const DosStatus status = inner_.Ready();
  return ready_ != kOk ? ready_ : status;
}

DosStatus FaultyVolume::CheckDir(std::string_view dir, const DirId* id) {
  const DosStatus status = inner_.CheckDir(dir, id);
  if (ready_ != kOk) return ready_;
  return Lost(dir) ? kPathNotFound : status;
}

DosStatus FaultyVolume::OpenDir(std::string_view dir, const DirId* id) {
  // Cleared first, so that after a failed open NextEntry reports no more files.
  open_ = false;
  const DosStatus status = inner_.OpenDir(dir, id);
  // With a count of 2, two opens pass and the third finds 0 and already fails itself. The counter
  // then stands at -1, which is off.
  if (not_ready_after_ >= 0 && not_ready_after_-- == 0) ready_ = kNotReady;
  if (lose_after_ >= 0 && lose_after_-- == 0) lost_ = true;
  if (ready_ != kOk) return ready_;
  if (Lost(dir)) return kPathNotFound;
  if (status != kOk) return status;
  open_ = true;
  delivered_ = 0;
  open_fails_ = fail_set_ && fail_dir_ == dir;
  if (on_open_) on_open_(dir);
  return kOk;
}

DosStatus FaultyVolume::NextEntry(VolumeEntry* entry) {
  if (!open_) return kNoMoreFiles;
  // With `fail_good_` 2 the third call fails; later calls give kNoMoreFiles, as the listing is
  // closed.
  if (open_fails_ && delivered_ == fail_good_) {
    open_ = false;
    return fail_status_;
  }
  const DosStatus status = inner_.NextEntry(entry);
  if (status != kOk) {
    open_ = false;
    return status;
  }
  ++delivered_;
  return kOk;
}

}  // namespace norvask::testing

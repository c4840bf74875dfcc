#include "support/faulty_volume.h"

namespace norvask::testing {

void FaultyVolume::LoseDirAfterOpens(std::string_view dir, int opens) {
  lose_dir_ = std::string(dir);
  lose_after_ = opens;
}

void FaultyVolume::FailListing(std::string_view dir, int good, int status) {
  fail_dir_ = std::string(dir);
  fail_set_ = true;
  fail_good_ = good;
  fail_status_ = status;
}

bool FaultyVolume::Lost(std::string_view dir) const {
  if (!lost_) return false;
  return dir == lose_dir_ || (dir.size() > lose_dir_.size() && dir.substr(0, lose_dir_.size()) == lose_dir_ &&
                              dir[lose_dir_.size()] == '\\');
}

int FaultyVolume::Ready() {
  const int status = inner_.Ready();
  return ready_ != 0 ? ready_ : status;
}

int FaultyVolume::CheckDir(std::string_view dir, const DirId* id) {
  const int status = inner_.CheckDir(dir, id);
  if (ready_ != 0) return ready_;
  return Lost(dir) ? kPathNotFound : status;
}

int FaultyVolume::OpenDir(std::string_view dir, const DirId* id) {
  open_ = false;
  const int status = inner_.OpenDir(dir, id);
  if (not_ready_after_ >= 0 && not_ready_after_-- == 0) ready_ = kNotReady;
  if (lose_after_ >= 0 && lose_after_-- == 0) lost_ = true;
  if (ready_ != 0) return ready_;
  if (Lost(dir)) return kPathNotFound;
  if (status != 0) return status;
  open_ = true;
  delivered_ = 0;
  open_fails_ = fail_set_ && fail_dir_ == dir;
  if (on_open_) on_open_(dir);
  return 0;
}

int FaultyVolume::NextEntry(VolumeEntry* entry) {
  if (!open_) return kNoMoreFiles;
  if (open_fails_ && delivered_ == fail_good_) {
    open_ = false;
    return fail_status_;
  }
  const int status = inner_.NextEntry(entry);
  if (status != 0) {
    open_ = false;
    return status;
  }
  ++delivered_;
  return 0;
}

}  // namespace norvask::testing

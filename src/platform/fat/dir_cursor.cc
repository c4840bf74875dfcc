/*
 * Hands out a directory's 32-byte entries from a buffer that Refill loads one read at a time.
 * Start must come first: it picks the fixed root area or the first run of a cluster chain. When a
 * run is used up, Refill has StartRun follow the table to the next one, so the chain is walked
 * only as far as the caller reads. A failed read ends the entries until the next Start.
 */
#include "platform/fat/dir_cursor.h"

#include <algorithm>

namespace norvask {

DirCursor::DirCursor(BlockReader& reader, const FatGeometry& geometry, FatTable& table)
    : reader_(reader),
      geometry_(geometry),
      table_(table),
      buffer_(std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes)) {
  // A chain longer than a directory may be, or than the volume, has looped.
  cluster_limit_ =
      std::min(geometry_.cluster_count, std::max<uint32_t>(1, kMaxDirBytes / geometry_.cluster_bytes));
  // Each recorded run holds at least one cluster and their total stays within cluster_limit_, so
  // this many slots suffice.
  runs_ = std::make_unique_for_overwrite<Run[]>(cluster_limit_);
}

void DirCursor::Start(uint32_t cluster) {
  buffer_len_ = buffer_pos_ = 0;
  read_size_ = kFirstRead;
  run_offset_ = run_length_ = run_pos_ = 0;
  clusters_used_ = 0;
  run_count_ = 0;
  next_cluster_ = FatTable::kEnd;
  failed_ = false;
  chained_ = cluster != 0 || geometry_.type == FatType::kFat32;
  if (!chained_) {
    run_offset_ = geometry_.root_offset;
    run_length_ = static_cast<uint64_t>(geometry_.root_entries) * 32;
    return;
  }
  const uint32_t first = cluster == 0 ? geometry_.root_cluster : cluster;
  // Otherwise the run stays empty and next_cluster_ stays kEnd, so the first Refill reports the
  // end.
  if (geometry_.ValidCluster(first)) StartRun(first);
}

void DirCursor::StartRun(uint32_t first) {
  const uint32_t room = cluster_limit_ - clusters_used_;
  const uint32_t most = std::min(room, std::max<uint32_t>(1, kBufferBytes / geometry_.cluster_bytes));
  uint32_t count = 1;
  uint32_t next = table_.Next(first);
  while (count < most && next == first + count) {
    ++count;
    next = table_.Next(next);
  }
  // With clusters 10 to 13 already read, a run of 8 to 11 gives 10 here and is cut to 8 and 9. If
  // `first` itself was read, the count drops to 0 and Refill stops on the empty run.
  const uint32_t seen = FirstSeen(first, count);
  if (seen != first + count) {
    count = seen - first;  // the chain comes back to a cluster already read
    next = FatTable::kEnd;
  }
  if (count != 0) runs_[run_count_++] = {first, count};
  clusters_used_ += count;
  run_offset_ = geometry_.ClusterOffset(first);
  run_length_ = static_cast<uint64_t>(count) * geometry_.cluster_bytes;
  run_pos_ = 0;
  next_cluster_ = clusters_used_ < cluster_limit_ ? next : FatTable::kEnd;
}

uint32_t DirCursor::FirstSeen(uint32_t first, uint32_t count) const {
  uint32_t seen = first + count;
  for (uint32_t k = 0; k < run_count_; ++k) {
    const Run& r = runs_[k];
    if (r.first < first + count && first < r.first + r.count) seen = std::min(seen, std::max(first, r.first));
  }
  return seen;
}

bool DirCursor::Refill() {
  if (failed_) return false;
  if (run_pos_ == run_length_) {
    if (!chained_ || next_cluster_ == FatTable::kEnd) return false;
    StartRun(next_cluster_);
    if (run_length_ == 0) return false;
  }
  // Reads double from 4096 bytes up to the buffer size, so short directories cost little; none
  // crosses the end of its run.
  const auto want = static_cast<uint32_t>(std::min<uint64_t>(read_size_, run_length_ - run_pos_));
  if (!reader_.ReadExact(run_offset_ + run_pos_, buffer_.get(), want)) {
    failed_ = true;
    return false;
  }
  run_pos_ += want;
  buffer_len_ = want;
  buffer_pos_ = 0;
  read_size_ = std::min(read_size_ * 2, kBufferBytes);
  return true;
}

const uint8_t* DirCursor::Next() {
  if (buffer_pos_ + 32 > buffer_len_ && !Refill()) return nullptr;
  const uint8_t* entry = buffer_.get() + buffer_pos_;
  buffer_pos_ += 32;
  return entry;
}

}  // namespace norvask

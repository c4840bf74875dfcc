// Reads the raw 32-byte entries of one directory in on-disk order: the fixed
// root area of FAT12/16 or a cluster chain, in large reads where the chain
// is contiguous, through one fixed buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/fat/fat_geometry.h"
#include "platform/fat/fat_table.h"
#include "platform/media/block_reader.h"

namespace norvask {

class DirCursor {
 public:
  // Borrows reader, geometry and table, which must outlive the cursor.
  DirCursor(BlockReader& reader, const FatGeometry& geometry, FatTable& table);

  // Starts at the first entry of the directory whose first cluster is
  // `cluster` (0: the root). A cluster outside the volume gives no entries.
  void Start(uint32_t cluster);

  // The next raw entry (32 bytes, valid until the next call), or nullptr at
  // the end of the directory's storage or where it can no longer be read.
  const uint8_t* Next();

  // The raw entries read and not taken yet, reading on when none are left:
  // *count (at least 1) entries of 32 bytes, valid until the next call of
  // Pending, Next or Start; nullptr where Next gives nullptr.
  const uint8_t* Pending(uint32_t* count) {
    if (buffer_pos_ + 32 > buffer_len_ && !Refill()) return nullptr;
    *count = (buffer_len_ - buffer_pos_) / 32;
    return buffer_.get() + buffer_pos_;
  }
  // Takes the first n (at most *count) of the entries Pending gave.
  void Take(uint32_t n) { buffer_pos_ += 32 * n; }

 private:
  static constexpr uint32_t kBufferBytes = 64 * 1024;
  static constexpr uint32_t kFirstRead = 4096;
  static constexpr uint32_t kMaxDirBytes = 65536 * 32;  // the most entries a directory holds

  struct Run {
    uint32_t first, count;
  };

  bool Refill();
  // Gathers the contiguous clusters from `first` into the current run, up to
  // the first cluster an earlier run of this directory already holds.
  void StartRun(uint32_t first);
  // The first cluster of [first, first + count) that an earlier run holds, or
  // first + count.
  [[nodiscard]] uint32_t FirstSeen(uint32_t first, uint32_t count) const;

  BlockReader& reader_;
  const FatGeometry& geometry_;
  FatTable& table_;
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t buffer_len_ = 0;
  uint32_t buffer_pos_ = 0;
  uint32_t read_size_ = kFirstRead;
  uint64_t run_offset_ = 0;  // bytes of the medium holding the current run
  uint64_t run_length_ = 0;
  uint64_t run_pos_ = 0;
  bool chained_ = false;
  uint32_t next_cluster_ = FatTable::kEnd;  // first cluster after the run
  uint32_t clusters_used_ = 0;
  uint32_t cluster_limit_ = 0;
  std::unique_ptr<Run[]> runs_;  // the runs read so far: a chain that comes back has looped
  uint32_t run_count_ = 0;
  bool failed_ = false;
};

}  // namespace norvask

// Reads a host directory with getdents64, a batch at a time, into a buffer of
// fixed size that is kept for the next directory: listing a tree allocates
// nothing per entry. While a directory's names fit in 3 MiB a compact copy of
// them is kept as well, so that reading it again costs no system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/names/dos_names.h"
#include "platform/names/mapped_array.h"

namespace norvask {

// Aligned to a cache line: the readers of the directories read ahead lie side
// by side, each written by whichever thread reads its directory.
class alignas(64) DirReader final : public NameSource {
 public:
  // Starts reading the directory open as `fd` (from its start; `rewind` when
  // its offset has moved) and reads the first batch: 0 or an errno. Entries
  // come in the order the host returns them, "." and ".." left out.
  int Open(int fd, bool rewind);
  // Goes on reading through `fd`, a copy of the descriptor given to Open.
  void UseFd(int fd) { fd_ = fd; }

  // NameSource: back before the first batch, and the batches in turn. Once
  // the directory has been read to its end, reading it again comes from the
  // copy when there is one: the same names, without a system call.
  int Rewind() override;
  int Next(std::span<const std::string_view>* names) override;
  // True once the directory is held whole: in the first batch, or in the copy.
  [[nodiscard]] bool Repeats() const override { return complete_ || (batch_ == 0 && last_); }

  // True when the first batch, read by Open, holds the whole directory: its
  // names then stay where they are while the directory is read again.
  [[nodiscard]] bool WholeInFirstBatch() const { return batch_ == 0 && last_ && !replaying_; }
  // True when the batch last handed out is the directory's last.
  [[nodiscard]] bool AtEnd() const { return replaying_ ? replay_at_ == copy_.Size() : last_ && !pending_; }

  // The batch last handed out by Next (it stays after the end is reported).
  [[nodiscard]] size_t Size() const { return names_.size(); }
  [[nodiscard]] std::span<const std::string_view> Names() const { return names_; }
  // The name of entry i, NUL-terminated for system calls.
  [[nodiscard]] const char* CName(size_t i) const { return names_[i].data(); }
  // The host's type hint of entry i (DT_DIR, DT_REG, ... or DT_UNKNOWN).
  [[nodiscard]] uint8_t Type(size_t i) const { return types_[i]; }
  // The entries of the batch that may be plain subdirectories, in order: the
  // index of each one the host calls a directory and whose name does not
  // begin with a dot, and, with kUnknownMark, of each without a type hint.
  static constexpr uint32_t kUnknownMark = 1u << 31;
  [[nodiscard]] std::span<const uint32_t> SubdirMarks() const { return marks_; }

 private:
  static constexpr size_t kBatch = size_t{128} * 1024;
  static constexpr size_t kCopyBytes = size_t{3} * 1024 * 1024;

  int ReadBatch(bool seek);
  void ReplayBatch();
  void Add(const char* name, size_t len, uint8_t type);

  int fd_ = -1;
  std::unique_ptr<char[]> buf_;
  size_t batch_ = 0;      // which batch the buffer holds, 0 the first
  int64_t offset_ = 0;    // the directory offset after the last entry read
  bool last_ = false;     // the buffer's batch is the directory's last
  bool pending_ = false;  // the buffer's batch is still to be handed out
  // The copy: for each entry its type, its name and a NUL, in order.
  MappedArray<char> copy_;
  bool copying_ = false;   // the first reading is being copied
  bool complete_ = false;  // copy_ holds the whole directory
  bool replaying_ = false;
  size_t replay_at_ = 0;
  std::vector<std::string_view> names_;
  std::vector<uint8_t> types_;
  std::vector<uint32_t> marks_;
};

}  // namespace norvask

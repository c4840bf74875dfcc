#include "platform/media/split_image.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/media/image_files.h"

namespace norvask::images {
namespace {

// A raw image cut into numbered pieces (disk.001, disk.002, ...) read as one.
// Only one piece is open at a time, so a thousand pieces need one descriptor.
class SplitReader final : public BlockReader {
 public:
  // The pieces that follow `first` (whose name ends in a run of digits
  // equal to 1, such as ".001") beside it, in order, up to the first number
  // missing; nullptr when there is no second piece or when one cannot be
  // used (*why set then).
  // `seen` is what stat found at `first`.
  static std::unique_ptr<SplitReader> Open(const std::string& first, const struct stat& seen,
                                           std::string* why, FileIds* files) {
    const size_t dot = first.rfind('.');
    if (dot == std::string::npos || first.find('/', dot) != std::string::npos) return nullptr;
    const std::string digits = first.substr(dot + 1);
    if (digits.size() < 3 || digits.size() > 6 ||
        digits.find_first_not_of("0123456789") != std::string::npos || std::stoul(digits) != 1)
      return nullptr;
    auto r = std::unique_ptr<SplitReader>(new SplitReader);
    for (unsigned long n = 1;; ++n) {
      std::string number = std::to_string(n);
      if (number.size() > digits.size()) break;
      number.insert(0, digits.size() - number.size(), '0');
      const std::string piece = first.substr(0, dot + 1) + number;
      struct stat st = seen;
      if (n > 1 && ::stat(piece.c_str(), &st) != 0) break;
      if (!S_ISREG(st.st_mode)) {
        *why = "piece " + BaseName(piece) + " is not a regular file";
        return nullptr;
      }
      r->pieces_.push_back({piece, r->size_, static_cast<uint64_t>(st.st_size)});
      if (n > 1) AddFile(files, st);
      r->size_ += static_cast<uint64_t>(st.st_size);
    }
    if (r->pieces_.size() < 2) return nullptr;
    return r;
  }

  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override {
    auto* out = static_cast<uint8_t*>(buf);
    size_t done = 0;
    while (done < n && offset + done < size_) {
      const uint64_t at = offset + done;
      while (at < pieces_[current_].start) --current_;
      while (at >= pieces_[current_].start + pieces_[current_].size) ++current_;
      const Piece& p = pieces_[current_];
      if (open_ != current_ || file_ == nullptr) {
        std::string ignored;
        file_ = FileBlockReader::Open(p.path, &ignored);
        open_ = current_;
        if (file_ == nullptr || file_->Size() != p.size) {
          file_.reset();
          return -ESTALE;  // a piece changed or went away since it was counted
        }
      }
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n - done, p.start + p.size - at));
      const int64_t got = file_->ReadAt(at - p.start, out + done, take);
      if (got < 0) return got;
      if (got != static_cast<int64_t>(take)) return -ESTALE;  // the piece was cut short
      done += take;
    }
    return static_cast<int64_t>(done);
  }
  [[nodiscard]] uint64_t Size() const override { return size_; }

 private:
  struct Piece {
    std::string path;
    uint64_t start;
    uint64_t size;
  };
  SplitReader() = default;
  std::vector<Piece> pieces_;
  uint64_t size_ = 0;
  size_t current_ = 0;
  size_t open_ = 0;
  std::unique_ptr<FileBlockReader> file_;
};

}  // namespace

std::unique_ptr<BlockReader> OpenSplitImage(const std::string& first, const struct stat& seen,
                                            std::string* why, FileIds* files) {
  return SplitReader::Open(first, seen, why, files);
}

}  // namespace norvask::images

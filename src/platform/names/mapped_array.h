// A growable array of plain values in a mapping of its own. Growing moves the
// mapping's pages (mremap) instead of copying them, so the array never holds
// its old and its new storage at once, and pages it has not reached cost no
// memory.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

namespace norvask {

template <class T>
class MappedArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  MappedArray() = default;
  ~MappedArray() {
    if (data_ != nullptr) munmap(data_, bytes_);
  }
  MappedArray(const MappedArray&) = delete;
  MappedArray& operator=(const MappedArray&) = delete;

  [[nodiscard]] size_t Size() const { return size_; }
  T* Begin() { return data_; }
  T* End() { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

  void Clear() { size_ = 0; }
  // Keeps the first n values.
  void Truncate(size_t n) { size_ = n < size_ ? n : size_; }
  // Drops the first n values.
  void DropFront(size_t n) {
    if (n == 0) return;
    std::memmove(static_cast<void*>(data_), data_ + n, (size_ - n) * sizeof(T));
    size_ -= n;
  }
  // Empties the array and hands its pages back to the system.
  void Release() {
    size_ = 0;
    if (data_ != nullptr) madvise(data_, bytes_, MADV_DONTNEED);
  }

  // n values of zero.
  void AssignZeros(size_t n) {
    while (capacity_ < n) Grow();
    std::memset(static_cast<void*>(data_), 0, n * sizeof(T));
    size_ = n;
  }

  T& EmplaceBack() {
    if (size_ == capacity_) Grow();
    data_[size_] = T{};
    return data_[size_++];
  }
  void PushBack(const T& v) { EmplaceBack() = v; }
  // Appends n bytes' worth of values (a char array's text).
  void Append(const T* from, size_t n) {
    while (capacity_ - size_ < n) Grow();
    std::memcpy(static_cast<void*>(data_ + size_), from, n * sizeof(T));
    size_ += n;
  }

 private:
  static constexpr size_t kFirstBytes = size_t{64} * 1024;

  void Grow() {
    const size_t bytes = bytes_ == 0 ? kFirstBytes : 2 * bytes_;
    void* p = data_ == nullptr
                  ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                  : mremap(data_, bytes_, bytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    bytes_ = bytes;
    capacity_ = bytes / sizeof(T);
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t bytes_ = 0;
};

}  // namespace norvask

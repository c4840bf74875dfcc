// An ISO 9660 image built in memory, record by record, for tests that need a
// disc of a given shape (or damage) without a mastering tool. Logical blocks
// of 2048 bytes: the system area, the primary volume descriptor at block 16
// (a Joliet one after it when asked), the terminator, the path tables, every
// directory in the order made, then the files' data in the same order; the
// volume space is the image, no padding after it. Records are written in the
// order they are added (a mastering tool sorts them by identifier: add them
// sorted to get what it writes) and never cross a block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvask::testing {

// A recording date as a directory record holds it: years since 1900, the
// offset from GMT in 15-minute steps.
struct IsoDate {
  uint8_t year = 95, month = 6, day = 15, hour = 14, minute = 30, second = 8;
  int8_t gmt_offset = 0;
};

// The file flags of a record.
inline constexpr uint8_t kIsoHidden = 0x01;  // the existence bit
inline constexpr uint8_t kIsoDirectory = 0x02;
inline constexpr uint8_t kIsoAssociated = 0x04;   // passed over by a DOS listing
inline constexpr uint8_t kIsoMultiExtent = 0x80;  // the file goes on in the next record

class IsoBuilder {
 public:
  // A disc labelled `label` (the volume identifier, up to 32 characters),
  // every record dated `date`.
  explicit IsoBuilder(std::string_view label, IsoDate date = {});

  // Adds subdirectory `id` ("DOCS") to directory `parent` ("" the root,
  // "\DOCS\OLD" below it, by identifiers). `long_name` is its name in the
  // Joliet and Rock Ridge extensions ("" for `id`).
  void Dir(std::string_view parent, std::string_view id, uint8_t flags = kIsoDirectory,
           std::string_view long_name = "");
  // Adds file `id` ("README.TXT;1") of `size` bytes, zeros; `long_name` as
  // for Dir ("" for `id` without its version).
  void File(std::string_view parent, std::string_view id, uint32_t size, uint8_t flags = 0,
            std::string_view long_name = "");
  // Adds a subdirectory record `id` that leads to directory `target` (made
  // before, named as `parent` is): to an ancestor, a loop; to another, a
  // second way in.
  void Link(std::string_view parent, std::string_view id, std::string_view target);
  // Adds a file recorded in several extents, one record of `id` for each of
  // `sizes`, all but the last with the multi-extent flag.
  void MultiExtentFile(std::string_view parent, std::string_view id, const std::vector<uint32_t>& sizes);
  // Also writes the long names: a Joliet volume descriptor with a tree of its
  // own, and Rock Ridge names in the records of the primary tree.
  void Extensions() { extensions_ = true; }

  [[nodiscard]] std::vector<uint8_t> Build() const;

 private:
  struct Node {
    size_t parent;
    std::string id;
    std::string long_name;
    uint8_t flags;
    std::vector<uint32_t> sizes;  // one for each extent; none for a directory
    std::vector<size_t> children;
    size_t link = SIZE_MAX;  // for a Link, the directory it leads to
  };
  struct Layout;

  size_t Find(std::string_view parent) const;
  void Add(std::string_view parent, Node node);

  std::string label_;
  IsoDate date_;
  bool extensions_ = false;
  std::vector<Node> nodes_;  // [0] the root
};

}  // namespace norvask::testing

/*
 * Lays out an ISO 9660 image from a list of nodes and writes it into one zero-filled buffer. Dir,
 * File, Link and MultiExtentFile go through Add, which appends a node and ties it to its parent by
 * index, so a parent or link target has to exist before it is named. Build first fixes the block
 * of each path table, directory and file extent, then writes the records and descriptors that
 * quote those blocks. With extensions on, a second tree gets its own tables and directories but
 * points at the same file data.
 */
#include "support/iso_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/builder_bytes.h"

namespace norvask::testing {
namespace {

constexpr size_t kBlock = 2048;

void PutBe16(uint8_t* at, uint32_t v) { PutBe(at, v, 2); }
void PutBe32(uint8_t* at, uint32_t v) { PutBe(at, v, 4); }
// Numbers stored in both byte orders, little-endian first.
void PutBoth16(uint8_t* at, uint32_t v) {
  // The big-endian copy follows at once, so the field takes 4 bytes: 1 becomes 01 00 00 01.
  PutLe16(at, v);
  PutBe16(at + 2, v);
}
void PutBoth32(uint8_t* at, uint32_t v) {
  PutLe32(at, v);
  PutBe32(at + 4, v);
}

// `text` in UCS-2, big-endian, as Joliet stores names.
std::string Ucs2(std::string_view text) {
  std::string out;
  for (const char c : text) out += {'\0', c};
  return out;
}

// The bytes of one directory record: the identifier, padded to an even
// length, then the system use field.
std::string Record(std::string_view id, uint32_t block, uint32_t length, uint8_t flags, const IsoDate& d,
                   std::string_view system_use) {
  // The fixed part is 33 bytes, and an identifier of even length gets a pad byte so that the
  // system use field starts at an even offset: "DOCS" gives 33 + 4 + 1 = 38, a one-byte identifier
  // 34 without a pad.
  std::string r(33 + id.size() + (id.size() % 2 == 0 ? 1 : 0), '\0');
  r += system_use;
  // An odd system use field needs a pad of its own: the root's "." has 34 + 7 = 41 bytes and
  // becomes 42.
  if (r.size() % 2 != 0) r += '\0';
  auto* b = reinterpret_cast<uint8_t*>(r.data());
  b[0] = static_cast<uint8_t>(r.size());
  PutBoth32(b + 2, block);
  PutBoth32(b + 10, length);
  const uint8_t date[7] = {
      d.year, d.month, d.day, d.hour, d.minute, d.second, static_cast<uint8_t>(d.gmt_offset)};
  std::memcpy(b + 18, date, 7);
  b[25] = flags;
  PutBoth16(b + 28, 1);  // volume sequence number
  b[32] = static_cast<uint8_t>(id.size());
  std::memcpy(b + 33, id.data(), id.size());
  return r;
}

// A Rock Ridge alternate name entry.
std::string RockRidgeName(std::string_view name) {
  return std::string{'N', 'M', static_cast<char>(5 + name.size()), 1, 0} + std::string(name);
}

}  // namespace

// Where each part of the image lies; a tree (primary or Joliet) at a time.
struct IsoBuilder::Layout {
  std::vector<uint32_t> dir_block;   // by node; for the directories of the tree
  std::vector<uint32_t> dir_length;  // bytes, whole blocks
  uint32_t path_table_block = 0;     // L, then M at path_table_block + path_table_blocks
  uint32_t path_table_blocks = 0;
  uint32_t path_table_bytes = 0;
};

IsoBuilder::IsoBuilder(std::string_view label, IsoDate date) : label_(label), date_(date) {
  if (label.size() > 32) throw std::invalid_argument("IsoBuilder: a label has 32 characters at most");
  // The root is its own parent, which makes its ".." record lead back to itself and gives it
  // parent number 1 in the path table.
  nodes_.push_back({0, "", "", kIsoDirectory, {}, {}});
}

size_t IsoBuilder::Find(std::string_view parent) const {
  size_t at = 0;
  while (!parent.empty()) {
    if (parent[0] != '\\') throw std::invalid_argument("IsoBuilder: a parent begins with \\");
    parent.remove_prefix(1);
    const std::string_view name = parent.substr(0, parent.find('\\'));
    parent.remove_prefix(name.size());
    const auto& children = nodes_[at].children;
    // Files and links are passed over, so a path has to name the directory itself and cannot lead
    // through a Link.
    const auto child = std::find_if(children.begin(), children.end(), [&](size_t c) {
      return nodes_[c].sizes.empty() && nodes_[c].link == SIZE_MAX && nodes_[c].id == name;
    });
    if (child == children.end()) throw std::invalid_argument("IsoBuilder: no directory " + std::string(name));
    at = *child;
  }
  return at;
}

void IsoBuilder::Add(std::string_view parent, Node node) {
  // The parent is looked up before anything is stored: when Find throws, the node list is
  // unchanged.
  node.parent = Find(parent);
  nodes_.push_back(std::move(node));
  nodes_[nodes_.back().parent].children.push_back(nodes_.size() - 1);
}

void IsoBuilder::Dir(std::string_view parent, std::string_view id, uint8_t flags,
                     std::string_view long_name) {
  // The flags replace the default rather than add to it; a hidden directory has to be given
  // kIsoHidden | kIsoDirectory.
  Add(parent, {0, std::string(id), std::string(long_name.empty() ? id : long_name), flags, {}, {}});
}

void IsoBuilder::File(std::string_view parent, std::string_view id, uint32_t size, uint8_t flags,
                      std::string_view long_name) {
  // "README.TXT;1" gets the long name "README.TXT"; an identifier without a semicolon is taken
  // whole, as find then gives npos.
  Add(parent, {0,
               std::string(id),
               std::string(long_name.empty() ? id.substr(0, id.find(';')) : long_name),
               flags,
               {size},
               {}});
}

void IsoBuilder::Link(std::string_view parent, std::string_view id, std::string_view target) {
  Node node{0, std::string(id), std::string(id), kIsoDirectory, {}, {}};
  // Resolved to a node index here, so a target added later is not found and throws.
  node.link = Find(target);
  Add(parent, std::move(node));
}

void IsoBuilder::MultiExtentFile(std::string_view parent, std::string_view id,
                                 const std::vector<uint32_t>& sizes) {
  Add(parent, {0, std::string(id), std::string(id.substr(0, id.find(';'))), 0, sizes, {}});
}

std::vector<uint8_t> IsoBuilder::Build() const {
  const bool joliet = extensions_;
  // The directories, parents before children, level by level as the path
  // table lists them.
  std::vector<size_t> dirs = {0};
  // The list grows while it is walked, which gives the level order; the index stays good when
  // push_back moves the elements. Links are left out, so a loop cannot make this run on, and a
  // linked directory is laid out once.
  for (size_t k = 0; k < dirs.size(); ++k) {
    for (const size_t c : nodes_[dirs[k]].children) {
      if (nodes_[c].sizes.empty() && nodes_[c].link == SIZE_MAX) dirs.push_back(c);
    }
  }
  auto name_of = [&](size_t node, bool ucs2) {
    const Node& n = nodes_[node];
    if (!ucs2) return n.id;
    // Long names are kept without a version, so files get ";1" back here; directories and links,
    // which have no sizes, do not.
    return Ucs2(n.sizes.empty() ? n.long_name : n.long_name + ";1");
  };
  // The records of a directory, without their places yet: (node, id, flags,
  // extent index); "." and ".." as nodes of their own.
  struct Entry {
    size_t node;
    std::string id;
    uint8_t flags;
    size_t extent;
    std::string system_use;
  };
  auto entries_of = [&](size_t dir, bool ucs2) {
    std::vector<Entry> out;
    const bool rock_ridge = extensions_ && !ucs2;
    // Only the "." record of the root in the primary tree carries the SP entry, which tells a
    // reader that Rock Ridge fields are in use.
    out.push_back({dir, std::string(1, '\0'), kIsoDirectory, 0,
                   rock_ridge && dir == 0 ? std::string{'S', 'P', 7, 1, '\xBE', '\xEF', 0} : ""});
    out.push_back({nodes_[dir].parent, std::string(1, '\1'), kIsoDirectory, 0, ""});
    for (const size_t c : nodes_[dir].children) {
      const Node& n = nodes_[c];
      const std::string su = rock_ridge ? RockRidgeName(n.long_name) : "";
      if (n.sizes.empty()) {
        out.push_back({c, name_of(c, ucs2), n.flags, 0, su});
        continue;
      }
      for (size_t e = 0; e < n.sizes.size(); ++e) {
        // With three sizes the first two records get the flag and the last does not, which ends
        // the file.
        const uint8_t more = e + 1 < n.sizes.size() ? kIsoMultiExtent : 0;
        out.push_back({c, name_of(c, ucs2), static_cast<uint8_t>(n.flags | more), e, su});
      }
    }
    return out;
  };
  // The length of a record does not depend on its block, length or flags, so zeros serve before
  // the layout is known.
  auto record_bytes = [&](const Entry& e) { return Record(e.id, 0, 0, 0, date_, e.system_use).size(); };
  auto dir_blocks = [&](size_t dir, bool ucs2) {
    size_t blocks = 1, used = 0;
    for (const Entry& e : entries_of(dir, ucs2)) {
      const size_t n = record_bytes(e);
      // This must break blocks exactly where the writing loop below does, or a directory would
      // outgrow the space set aside for it. With 2040 bytes used, a record of 38 starts a new
      // block.
      if (used + n > kBlock) ++blocks, used = 0;
      used += n;
    }
    return static_cast<uint32_t>(blocks);
  };
  auto path_table_bytes = [&](bool ucs2) {
    size_t bytes = 0;
    for (const size_t d : dirs) {
      // The root's name is a single zero byte. With a pad to even length the root takes 8 + 1 + 1
      // = 10 bytes, and "DOCS" 8 + 4 = 12.
      const size_t id = d == 0 ? 1 : name_of(d, ucs2).size();
      bytes += 8 + id + id % 2;
    }
    return static_cast<uint32_t>(bytes);
  };

  // Blocks: descriptors, then per tree its path tables and directories,
  // then the files' data, shared by both trees.
  uint32_t next = 16 + (joliet ? 2 : 1) + 1;
  Layout trees[2];
  const int tree_count = joliet ? 2 : 1;
  for (int t = 0; t < tree_count; ++t) {
    Layout& l = trees[t];
    l.path_table_bytes = path_table_bytes(t == 1);
    l.path_table_blocks = static_cast<uint32_t>((l.path_table_bytes + kBlock - 1) / kBlock);
    l.path_table_block = next;
    next += 2 * l.path_table_blocks;
  }
  // Directories start only after the path tables of both trees.
  for (int t = 0; t < tree_count; ++t) {
    Layout& l = trees[t];
    l.dir_block.assign(nodes_.size(), 0);
    l.dir_length.assign(nodes_.size(), 0);
    for (const size_t d : dirs) {
      const uint32_t blocks = dir_blocks(d, t == 1);
      l.dir_block[d] = next;
      l.dir_length[d] = blocks * kBlock;
      next += blocks;
    }
  }
  std::vector<std::vector<uint32_t>> file_block(nodes_.size());
  for (size_t k = 0; k < nodes_.size(); ++k) {
    for (const uint32_t size : nodes_[k].sizes) {
      file_block[k].push_back(next);
      // Rounded up to whole blocks: 2049 bytes take two. An empty file takes none and shares its
      // block number with whatever comes next.
      next += static_cast<uint32_t>((size + kBlock - 1) / kBlock);
    }
  }
  // The zeros stand as the system area, the file data, the unused end of each directory block and
  // every field not set below.
  std::vector<uint8_t> image(static_cast<size_t>(next) * kBlock, 0);

  auto record_of = [&](const Layout& l, const Entry& e) {
    const Node& n = nodes_[e.node];
    if (n.sizes.empty()) {
      // A link quotes the place and length of its target in the same tree; its own entries in the
      // layout are 0.
      const size_t dir = n.link == SIZE_MAX ? e.node : n.link;
      return Record(e.id, l.dir_block[dir], l.dir_length[dir], e.flags, date_, e.system_use);
    }
    return Record(e.id, file_block[e.node][e.extent], n.sizes[e.extent], e.flags, date_, e.system_use);
  };
  for (int t = 0; t < tree_count; ++t) {
    const Layout& l = trees[t];
    // The directories.
    for (const size_t d : dirs) {
      size_t at = static_cast<size_t>(l.dir_block[d]) * kBlock;
      size_t used = 0;
      for (const Entry& e : entries_of(d, t == 1)) {
        const std::string r = record_of(l, e);
        // Skips the rest of the block, whose zeros tell a reader that no more records follow in
        // it.
        if (used + r.size() > kBlock) at += kBlock - used, used = 0;
        std::memcpy(image.data() + at, r.data(), r.size());
        at += r.size();
        used += r.size();
      }
    }
    // The path tables, little-endian then big-endian.
    for (const bool big : {false, true}) {
      uint8_t* p =
          image.data() + static_cast<size_t>(l.path_table_block + (big ? l.path_table_blocks : 0)) * kBlock;
      for (const size_t d : dirs) {
        const std::string id = d == 0 ? std::string(1, '\0') : name_of(d, t == 1);
        // Parents are numbered from 1 by their position in the table, and the level order puts
        // each parent ahead of its children.
        const auto parent =
            static_cast<uint32_t>(std::find(dirs.begin(), dirs.end(), nodes_[d].parent) - dirs.begin() + 1);
        p[0] = static_cast<uint8_t>(id.size());
        if (big) {
          PutBe32(p + 2, l.dir_block[d]);
          PutBe16(p + 6, parent);
        } else {
          PutLe32(p + 2, l.dir_block[d]);
          PutLe16(p + 6, parent);
        }
        std::memcpy(p + 8, id.data(), id.size());
        p += 8 + id.size() + id.size() % 2;
      }
    }
  }

  // The volume descriptors.
  char stamp[40];
  // The default date gives "1995061514300800", 16 digits ending in hundredths of a second.
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d00", 1900 + date_.year, date_.month, date_.day,
                date_.hour, date_.minute, date_.second);
  for (int t = 0; t < tree_count; ++t) {
    const Layout& l = trees[t];
    uint8_t* v = image.data() + (16 + static_cast<size_t>(t)) * kBlock;
    const bool ucs2 = t == 1;
    v[0] = ucs2 ? 2 : 1;
    std::memcpy(v + 1, "CD001", 5);
    v[6] = 1;
    const auto text = [&](size_t at, size_t size, std::string_view s) {
      const std::string padded = ucs2 ? Ucs2(s) : std::string(s);
      for (size_t k = 0; k < size; ++k) {
        // In the Joliet descriptor the padding is the byte pair 0, space, a UCS-2 blank; an odd
        // field of 37 bytes ends in a 0.
        v[at + k] = k < padded.size() ? static_cast<uint8_t>(padded[k]) : (ucs2 && k % 2 == 0 ? 0 : ' ');
      }
    };
    text(8, 32, "");
    // Sixteen characters fill the 32 bytes in UCS-2, so a longer label is cut in the Joliet
    // descriptor only.
    text(40, 32, ucs2 ? std::string_view(label_).substr(0, 16) : std::string_view(label_));
    PutBoth32(v + 80, next);
    if (ucs2) std::memcpy(v + 88, "%/E", 3);  // UCS-2 level 3
    PutBoth16(v + 120, 1);
    PutBoth16(v + 124, 1);
    PutBoth16(v + 128, kBlock);
    PutBoth32(v + 132, l.path_table_bytes);
    PutLe32(v + 140, l.path_table_block);
    PutBe32(v + 148, l.path_table_block + l.path_table_blocks);
    // The field holds exactly 34 bytes, 156 to 189, so this copy of the root record has no system
    // use field.
    const std::string root =
        Record(std::string(1, '\0'), l.dir_block[0], l.dir_length[0], kIsoDirectory, date_, "");
    std::memcpy(v + 156, root.data(), root.size());
    for (const auto& [at, size] : {std::pair<size_t, size_t>{190, 128},
                                   {318, 128},
                                   {446, 128},
                                   {574, 128},
                                   {702, 37},
                                   {739, 37},
                                   {776, 37}}) {
      text(at, size, "");
    }
    // Each date field is 17 bytes, 16 digits and a GMT offset that stays 0, so they start at 813,
    // 830, 847 and 864 and end at 881.
    for (const size_t at : {813, 830, 864}) std::memcpy(v + at, stamp, 16);
    std::memset(v + 847, '0', 16);  // no expiration
    v[881] = 1;                     // file structure version
  }
  // The terminator follows the last descriptor, at block 17, or 18 with Joliet.
  uint8_t* end = image.data() + (16 + static_cast<size_t>(tree_count)) * kBlock;
  end[0] = 255;
  std::memcpy(end + 1, "CD001", 5);
  end[6] = 1;
  return image;
}

}  // namespace norvask::testing

// FAT12, FAT16 and FAT32 file systems in image files and block devices, as
// read-only norvask volumes.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/fat/block_reader.h"

namespace norvask {

// Opens PATH (a regular file or block device; never blocking: O_RDONLY |
// O_NONBLOCK | O_CLOEXEC, FIFOs, sockets and character devices refused) as a
// FAT volume. Always returns a volume; when the file cannot be opened or holds
// no FAT file system norvask can read, the volume's Ready() and CheckDir()
// give kNotReady and *why says why in one line, without the path ("is a
// FIFO", "no FAT file system: FAT size is 0"); otherwise *why is empty.
// partition: 0 = automatic (a bare file system, or with a partition table its
// first FAT partition), N = partition N as Linux numbers it (MBR: 1 to 4 the
// primaries, 5 on the logical drives; GPT: entry N).
std::unique_ptr<Volume> OpenFatVolume(const std::string& path, int partition, std::string* why);
// The same for a path already looked at: `seen` is what stat found there.
std::unique_ptr<Volume> OpenFatVolume(const std::string& path, int partition, const struct stat& seen,
                                      std::string* why);

// The same over any reader (memory for the fuzzer and tests): the volume owns
// the reader. *why may be null when the reason is not wanted.
std::unique_ptr<Volume> OpenFatVolumeOn(std::unique_ptr<BlockReader> reader, int partition, std::string* why);

// The FAT volumes of a whole disk, as DOS would letter them.
struct DiskLayout {
  bool bare = false;           // the medium itself is one FAT volume (a floppy, say)
  std::vector<int> primaries;  // numbers of the FAT partitions that are not logical drives
  std::vector<int> logicals;   // numbers of the FAT logical drives, in chain order
};

// Reads the layout of the disk at `path` (as OpenFatVolume opens it). False
// with *why (one line, without the path) when it cannot be read or holds no
// FAT volume at all.
bool ReadDiskLayout(const std::string& path, DiskLayout* layout, std::string* why);

}  // namespace norvask

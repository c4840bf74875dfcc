// Containers made for the image access tests: qcow2 images and overlays and
// dynamic VHDs by qemu-img, EWF sets by ewfacquire, VMDK descriptors and
// differencing VHDs written here (no tool writes them as a test needs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvask::mediatest {

// True when qemu-img and ewfacquire can be run (see ToolsPresent).
bool ContainerToolsPresent();

// `raw` (a file of 1 MiB or more, a multiple of 512 bytes) converted by
// qemu-img to `format` ("qcow2", "vpc" for a dynamic VHD of the exact size)
// at `out`; true on success.
bool Convert(const std::string& raw, const std::string& format, const std::string& out);

// A qcow2 overlay at `out` of `bytes` bytes whose backing file, a qcow2
// image, is `backing` as written (an absolute or relative name, not looked
// at when the overlay is made).
bool QcowOverlay(const std::string& out, const std::string& backing, uint64_t bytes);

// A VMDK descriptor whose flat extents are `extents` (their names as
// written, each of `sectors` sectors).
std::string VmdkDescriptor(const std::vector<std::string>& extents, uint32_t sectors);

// A differencing VHD at `out` (made as an empty dynamic VHD of `bytes`
// bytes) whose parent is the VHD with `parent_id` (16 bytes), named
// `parent_name` in its header.
bool DifferencingVhd(const std::string& out, const std::vector<uint8_t>& parent_id,
                     const std::string& parent_name, uint64_t bytes);

// The unique identifier of the VHD at `path` (16 bytes of its footer).
std::vector<uint8_t> VhdId(const std::string& path);
// Gives the VHD at `path` the identifier `id`, in both copies of its footer.
void SetVhdId(const std::string& path, const std::vector<uint8_t>& id);

// The EWF set of `raw` made by ewfacquire in segments of `segment` bytes,
// `target`.E01, .E02, ...; the names of its segments, or none on failure.
std::vector<std::string> EwfSet(const std::string& raw, const std::string& target, uint64_t segment);

}  // namespace norvask::mediatest

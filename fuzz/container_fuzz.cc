// libFuzzer target: any bytes as a drive's image file, opened the way a
// --drive path is (so a VHD, VMDK, qcow2 or EWF signature hands them to its
// library) and walked: the volume must come out ready and sound, or not
// ready, never a crash or a hang.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_walk.h"
#include "image_file.h"
#include "platform/drives/drive_open.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  norvask::fuzzing::LetChildrenDieBySignal();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const norvask::fuzzing::ImageFile image(data, size);
  std::string why;
  auto volume = norvask::OpenImageVolume(image.path(), norvask::PartitionChoice::Automatic(), &why);
  if (volume->Ready() != norvask::kOk && why.empty()) std::abort();  // a drive without a disk always says why
  norvask::fuzzing::WalkSoundly(*volume, 1 + size % 32, norvask::fuzzing::kFileGrowth * size);
  return 0;
}

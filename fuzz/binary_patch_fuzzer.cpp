// Patch application: the input is a patch file applied to a fixed installed file, as the
// manifest walk applies one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "support/temp_dir.h"
#include "tavcommon/binary_patch.h"

namespace {

// The installed file the seed patches were made against: 4 KiB of a repeating byte pattern
// with some text, so that both difference and extra bytes have something to work on.
std::string OldFile() {
  std::string old;
  for (int i = 0; i < 4096; ++i) old += static_cast<char>((i * 7 + 3) & 0xff);
  return old.replace(100, 24, "liveUpdate fuzzing input");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = FreshFolder("patch");
  static const bool oldWritten = (WriteFile(folder + "old.bin", OldFile()), true);
  (void)oldWritten;
  const std::string patch = WriteInput(folder + "update.patch", data, size);
  ApplyBinaryPatch(folder + "old.bin", folder + "new.bin", patch);
  std::remove((folder + "new.bin").c_str());
  return 0;
}

// ZIP extraction: the input is a downloaded package, unpacked into the folder that holds it,
// as the update manager unpacks one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "tavcommon/memzip.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string folder = FreshFolder("download");
  const std::string package = WriteInput(folder + "update.zip", data, size);
  Memzip::UnzipToFolder(package, folder);
  return 0;
}

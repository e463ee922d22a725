// Download configuration: the input is a fetched configuration file, read by the utility
// library's downloader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "utilities/download_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = FreshFolder("downloadTemp");
  utilities::DownloadConfig config;
  std::string error;
  utilities::LoadDownloadConfig(WriteInput(folder + "update_x64.cfg", data, size), config, error);
  return 0;
}

// Run configuration: the input is the file a product writes; the updater loads it, derives its
// folders and names from it and writes it back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "tavcommon/run_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = FreshFolder("config");
  RunConfig config(WriteInput(folder + "run_config.xml", data, size));
  if (!config.Load()) return 0;
  config.DownloadFolder();
  config.UnpackFolder();
  config.IncrementalPackageName();
  SplitFileNames(JoinFileNames(config.file_names));
  config.upgradeRecord.result = "no_error";
  config.file_names.push_back("update.xml");
  config.Save();
  return 0;
}

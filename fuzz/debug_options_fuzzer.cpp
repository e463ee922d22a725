// Debug options: the input is the developer's INI file, asked the switches the program asks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "tavcommon/debug_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = FreshFolder("documents");
  const DebugOptions options(WriteInput(folder + "TavDebugConfig.ini", data, size));
  options.IsEnabled(kPseudoUpdateKey);
  options.IsEnabled("root.flag");
  options.IsEnabled("flag");
  return 0;
}

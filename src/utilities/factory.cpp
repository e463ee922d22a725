// The library's entry: the process-wide factory behind the export "TavUtilityCreateFactory".
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "tavcommon/platform/file_system.h"
#include "tavcommon/utility_abi.h"
#include "utilities/data_stats.h"
#include "utilities/downloader.h"
#include "utilities/library_log.h"

namespace utilities {
namespace {

// A zero-padded field of the Init block, read up to its first zero byte.
std::string BlockField(const char* field) {
  return std::string(field, strnlen(field, kUtilityInitFieldSize));
}

class Factory final : public ITavUtilityFactory {
 public:
  Factory() { curl_global_init(CURL_GLOBAL_ALL); }

  unsigned char TAV_UTILITY_CALL Init(const char* block) override {
    if (!block) return 0;
    std::string folder = BlockField(block);
    std::string name = BlockField(block + kUtilityInitFieldSize);
    if (folder.empty() || name.empty() || name.find_first_of("/\\") != std::string::npos) {
      return 0;
    }
    std::replace(folder.begin(), folder.end(), '\\', '/');
    if (folder.back() != '/') folder += '/';
    // The updater creates its log folder only after this call; create it (one level) here.
    MakeFolder(folder);
    SetLogFile(folder + name);
    Log("utility service initialised (libcurl %s)", curl_version_info(CURLVERSION_NOW)->version);
    return 1;
  }

  ITavDataStats* TAV_UTILITY_CALL CreateDataStats() override { return &m_dataStats; }

  ITavDownloader* TAV_UTILITY_CALL CreateDownloader() override { return new Downloader(); }

 private:
  DataStats m_dataStats;
};

}  // namespace
}  // namespace utilities

TAV_UTILITY_EXPORT ITavUtilityFactory* TavUtilityCreateFactory() {
  static utilities::Factory factory;
  return &factory;
}

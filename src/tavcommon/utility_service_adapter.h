#pragma once
// The updater's one way into the utility service library: loads it from the program's folder,
// initialises it, and hands out its factory and its data statistics object. One process-wide
// instance; a failed Load leaves no factory, so statistics are dropped and downloads fail.

#include <mutex>
#include <string>

#include "tavcommon/utility_abi.h"

class IUtilityServiceAdatper {
 public:
  static IUtilityServiceAdatper& Instance();

  // Loads GetModuleFolder() + dllName, looks up "TavUtilityCreateFactory", creates the factory
  // and calls its Init with the log folder (cut to 260 bytes) and "utilities.log". Returns
  // Init's outcome; false (with a log line) when the file, the library or the export is missing
  // or the factory is null.
  bool Load(const std::string& dllName, const std::string& logFolder);

  // The factory, or null before a successful load.
  ITavUtilityFactory* Factory();

  // The data statistics object: created and started on the first call with a factory, then kept
  // for the process. Null without a factory.
  ITavDataStats* DataStats();

 private:
  IUtilityServiceAdatper() = default;

  std::mutex m_mutex;
  ITavUtilityFactory* m_factory = nullptr;
  ITavDataStats* m_dataStats = nullptr;
};

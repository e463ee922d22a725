#include "tavcommon/utility_service_adapter.h"

#include <cstring>

#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/platform/shared_library.h"

IUtilityServiceAdatper& IUtilityServiceAdatper::Instance() {
  static IUtilityServiceAdatper* instance = new IUtilityServiceAdatper();  // never destroyed
  return *instance;
}

bool IUtilityServiceAdatper::Load(const std::string& dllName, const std::string& logFolder) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::string path = NativePath(GetModuleFolder() + dllName);
  if (!FileOpenable(path)) {
    LogPrintf("ERROR: IUtilityServiceAdatper cannot find dll.\n");
    return false;
  }
  SharedLibrary library;
  if (!library.Open(path, nullptr)) {
    LogPrintf("ERROR: IUtilityServiceAdatper load dll error.\n");
    return false;
  }
  auto create = reinterpret_cast<TavUtilityCreateFactoryFn>(library.Find(kUtilityFactoryExport));
  if (!create) {
    LogPrintf("ERROR: IUtilityServiceAdatper cannot find TavUtilityCreateFactory api.\n");
    return false;
  }
  ITavUtilityFactory* factory = create();
  if (!factory) return false;
  // The library stays loaded for the rest of the process: its objects are handed out freely.
  library.Keep();
  m_factory = factory;

  char block[kUtilityInitBlockSize] = {};
  std::strncpy(block, logFolder.c_str(), kUtilityInitFieldSize - 1);
  std::strncpy(block + kUtilityInitFieldSize, kUtilityLogName, kUtilityInitFieldSize - 1);
  return m_factory->Init(block) != 0;
}

ITavUtilityFactory* IUtilityServiceAdatper::Factory() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_factory;
}

ITavDataStats* IUtilityServiceAdatper::DataStats() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Created on first use and started once. If creation returns null, the next call tries again.
  if (m_factory && !m_dataStats) {
    m_dataStats = m_factory->CreateDataStats();
    if (m_dataStats) m_dataStats->Start();
  }
  return m_dataStats;
}

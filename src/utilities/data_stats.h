#pragma once
// Statistics records and their upload.

#include <mutex>
#include <string>

#include "tavcommon/utility_abi.h"

namespace utilities {

// A new random UUID (version 4) as 36 lower-case characters without braces.
std::string NewUuid();

// Applies the TLS rules every request of the library follows: verification on, and the CA file
// named by UTILITIES_CA_FILE instead of the system store when that variable is set.
void ApplyTlsOptions(void* curlHandle);

class DataStats final : public ITavDataStats {
 public:
  void TAV_UTILITY_CALL Start() override;
  void TAV_UTILITY_CALL SetInitInfo(const UtilityInitInfo* info) override;
  ITavRecord* TAV_UTILITY_CALL CreateProductRecord() override;
  ITavRecord* TAV_UTILITY_CALL CreateSystemRecord() override;
  ITavRecord* TAV_UTILITY_CALL CreateSessionRecord() override;
  int TAV_UTILITY_CALL Upload(const char* endpoint, const char* type, const char* text,
                              const char* filePath, const char* id) override;

 private:
  UtilityInitInfo Info();

  std::mutex m_mutex;
  UtilityInitInfo m_info{};
  std::string m_sessionId;
  long long m_sessionStart = 0;
};

}  // namespace utilities

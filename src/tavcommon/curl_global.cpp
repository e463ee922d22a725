/*
 * Counts libcurl's users under one mutex: the first constructor initialises the library, the last
 * destructor cleans it up, and users in between share the first one's result.
 */
#include "tavcommon/curl_global.h"

#include <curl/curl.h>

#include <mutex>

namespace {

std::mutex g_lock;
int g_users = 0;
bool g_initialised = false;

}  // namespace

CurlGlobalUse::CurlGlobalUse() {
  std::lock_guard<std::mutex> lock(g_lock);
  // After a failure, initialisation is tried again only once the count has returned to 0.
  if (g_users == 0) g_initialised = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  ++g_users;
  m_ok = g_initialised;
}

CurlGlobalUse::~CurlGlobalUse() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (--g_users == 0 && g_initialised) {
    curl_global_cleanup();
    g_initialised = false;
  }
}

bool EnsureCurlGlobalForProcess() {
  static const CurlGlobalUse* processUse = new CurlGlobalUse();  // never released
  return processUse->Ok();
}

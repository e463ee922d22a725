#pragma once
// libcurl's process-wide state. curl_global_init and curl_global_cleanup must not run while
// another thread uses libcurl, so every user goes through this counter: the state is set up
// when the first user arrives and released only when the last one leaves.

class CurlGlobalUse {
 public:
  CurlGlobalUse();   // initialises libcurl (all features) if no other user holds it
  ~CurlGlobalUse();  // releases it if this was the last user
  CurlGlobalUse(const CurlGlobalUse&) = delete;
  CurlGlobalUse& operator=(const CurlGlobalUse&) = delete;

  // False when libcurl's initialisation failed; no handle should be made then.
  bool Ok() const { return m_ok; }

 private:
  bool m_ok;
};

// Holds one use for the rest of the process, taken on the first call (thread-safe). Returns
// whether libcurl is initialised.
bool EnsureCurlGlobalForProcess();

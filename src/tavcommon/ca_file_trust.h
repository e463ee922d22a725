#pragma once
// Verifying servers against one CA file in a libcurl handle, the same way in the core library
// and in the utility library.

#include <curl/curl.h>

// Has `handle` verify servers against the CA file at `nativePath` alone (no CA folder). A
// private CA publishes no revocation list, and Windows' Schannel counts a revocation check it
// cannot make as a failed check: there the check is best-effort, so that a certificate known to
// be revoked is still refused but a missing list is not a failure. OpenSSL builds make no
// revocation check and ignore the option.
inline void TrustCaFile(CURL* handle, const char* nativePath) {
  curl_easy_setopt(handle, CURLOPT_CAINFO, nativePath);
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
}

#include "tavcommon/platform/win32/signer_chain_win32.h"

// clang-format off
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool HasCodeSigningUsage(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  if (!CertGetEnhancedKeyUsage(cert, 0, nullptr, &size) || size == 0) return false;
  std::string buffer(size, '\0');
  auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(&buffer[0]);
  if (!CertGetEnhancedKeyUsage(cert, 0, usage, &size)) return false;
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_CODE_SIGNING) == 0) return true;
  }
  return false;  // none listed means "every usage": not enough here
}

// The SHA-256 digest of a certificate's encoded bytes, through BCrypt (the certificate
// context's own SHA-256 property is not available everywhere: Wine lacks it).
bool FingerprintOf(PCCERT_CONTEXT cert, CertFingerprint& fingerprint) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  const bool ok =
      BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
      BCRYPT_SUCCESS(BCryptHashData(hash, cert->pbCertEncoded, cert->cbCertEncoded, 0)) &&
      BCRYPT_SUCCESS(
          BCryptFinishHash(hash, fingerprint.data(), static_cast<ULONG>(fingerprint.size()), 0));
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok;
}

// Whether a certificate of the signer's chain is one of the vendor's.
bool ChainHoldsVendor(PCCERT_CHAIN_CONTEXT chain, const std::vector<CertFingerprint>& vendor) {
  for (DWORD c = 0; c < chain->cChain; ++c) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[c];
    for (DWORD e = 0; e < simple->cElement; ++e) {
      CertFingerprint fingerprint{};
      if (FingerprintOf(simple->rgpElement[e]->pCertContext, fingerprint) &&
          std::find(vendor.begin(), vendor.end(), fingerprint) != vendor.end()) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::string RefusalOfSigner(PCCERT_CHAIN_CONTEXT chain, PCCERT_CONTEXT signer, DWORD faults,
                            const std::vector<CertFingerprint>& vendor) {
  if (!chain || !signer) return "the signer's chain is not available";
  const DWORD status = chain->TrustStatus.dwErrorStatus;
  const DWORD found = status & faults;
  if (found) {
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08lx", static_cast<unsigned long>(status));
    const char* what = (found & ~CERT_TRUST_IS_NOT_TIME_VALID)
                           ? "the signer does not chain to a trusted root"
                           : "a certificate of the signer's chain has expired or is not yet valid";
    return std::string(what) + " (chain status " + code + ")";
  }
  if (!HasCodeSigningUsage(signer)) return "the signer's certificate is not meant for code signing";
  if (!vendor.empty() && !ChainHoldsVendor(chain, vendor)) {
    return "the signer is not the vendor: no certificate of its chain is named by the setting "
           "trusted_signers";
  }
  return std::string();
}

// The code-signature check on Windows: the file's embedded Authenticode signature, verified by
// WinVerifyTrust under the Authenticode policy against the system's trust store; the signer's
// chain and usage are then checked once more (CheckSigner). Revocation is not checked: a check
// that needs the network would refuse every update on a machine whose revocation servers are
// out of reach.

// windows.h (through wide_text.h) before the headers that build on it.
// clang-format off
#include "tavcommon/platform/win32/wide_text.h"
#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tavcommon/file_rules.h"
#include "tavcommon/platform/code_signature.h"
#include "tavcommon/trusted_signers.h"

namespace {

std::string Describe(LONG status) {
  const char* text;
  switch (static_cast<HRESULT>(status)) {
    case TRUST_E_NOSIGNATURE:
      text = "the file is not signed";
      break;
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
      text = "the file's form cannot carry a signature";
      break;
    case TRUST_E_BAD_DIGEST:
      text = "the signature does not match the file";
      break;
    case CERT_E_UNTRUSTEDROOT:
      text = "the signer does not chain to a trusted root";
      break;
    case CERT_E_CHAINING:
      text = "the signer's chain cannot be built";
      break;
    case CERT_E_EXPIRED:
      text = "a certificate of the signature has expired";
      break;
    case CERT_E_WRONG_USAGE:
      text = "the signer's certificate is not meant for code signing";
      break;
    case TRUST_E_EXPLICIT_DISTRUST:
      text = "the signer is explicitly distrusted";
      break;
    case CRYPT_E_SECURITY_SETTINGS:
      text = "the signature is refused by policy";
      break;
    default:
      text = "the signature does not verify";
      break;
  }
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08lx", static_cast<unsigned long>(status));
  return std::string(text) + " (WinVerifyTrust " + code + ")";
}

// Chain faults that no policy may accept. Time validity is left to the policy, which accepts
// a signature time-stamped while the signer's certificate was valid.
constexpr DWORD kChainFaults = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                               CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_REVOKED |
                               CERT_TRUST_IS_EXPLICIT_DISTRUST | CERT_TRUST_IS_CYCLIC;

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
      BCRYPT_SUCCESS(BCryptFinishHash(hash, fingerprint.data(),
                                      static_cast<ULONG>(fingerprint.size()), 0));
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

// What the Authenticode policy checks already, checked again on the chain it built, so that a
// lax implementation of the policy cannot let a signature through: the chain ends at a trusted
// root, and the signer's certificate names code signing among its usages; then, when the
// vendor is named, that the chain holds one of its certificates.
void CheckSigner(HANDLE state, const std::vector<CertFingerprint>& vendor, std::string& why) {
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
  CRYPT_PROVIDER_SGNR* signer =
      provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
  CRYPT_PROVIDER_CERT* leaf = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
  if (!signer || !signer->pChainContext || !leaf || !leaf->pCert) {
    why = "the signer's chain is not available";
  } else if (signer->pChainContext->TrustStatus.dwErrorStatus & kChainFaults) {
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08lx",
                  static_cast<unsigned long>(signer->pChainContext->TrustStatus.dwErrorStatus));
    why = std::string("the signer does not chain to a trusted root (chain status ") + code + ")";
  } else if (!HasCodeSigningUsage(leaf->pCert)) {
    why = "the signer's certificate is not meant for code signing";
  } else if (!vendor.empty() && !ChainHoldsVendor(signer->pChainContext, vendor)) {
    why =
        "the signer is not the vendor: no certificate of its chain is named by the setting "
        "trusted_signers";
  }
}

}  // namespace

bool VerifyCodeSignature(const std::string& file, SignedFile kind, std::string* reason) {
  std::string why;
  std::vector<CertFingerprint> vendor;
  if (!ReadTrustedSigners(vendor, &why)) {
    if (reason) *reason = why;
    return false;
  }
  if (vendor.empty()) {
    if (kind == SignedFile::kPackage) {
      if (reason) {
        *reason =
            "no vendor is named (the setting trusted_signers is empty), and a package is applied "
            "only when its signer is the vendor";
      }
      return false;
    }
    WarnNoTrustedSigners();
  }
  const std::wstring path = Widen(NativePath(file));
  const DWORD attributes =
      path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (reason) *reason = "no such file: " + file;
    return false;
  }

  WINTRUST_FILE_INFO fileInfo = {};
  fileInfo.cbStruct = sizeof(fileInfo);
  fileInfo.pcwszFilePath = path.c_str();
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID policy = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const HWND noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);
  const LONG status = WinVerifyTrust(noWindow, &policy, &data);
  if (status != ERROR_SUCCESS) {
    why = Describe(status);
  } else {
    CheckSigner(data.hWVTStateData, vendor, why);
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(noWindow, &policy, &data);

  if (reason) *reason = why;
  return why.empty();
}

// The code-signature check on Windows. An installer carries an embedded Authenticode
// signature, verified by WinVerifyTrust under the Authenticode policy against the system's
// trust store; the signer's chain and usage are then checked once more on the chain the policy
// built (signer_chain_win32.h). A package or a download configuration cannot embed a
// signature: its detached signature <file>.p7s is checked (detached_signature_win32.h), with
// the same checks of the signer. Revocation is not checked: a check that needs the network
// would refuse every update on a machine whose revocation servers are out of reach.

// windows.h (through wide_text.h) before the headers that build on it.
// clang-format off
#include "tavcommon/platform/win32/wide_text.h"
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

#include <cstdio>
#include <vector>

#include "tavcommon/file_rules.h"
#include "tavcommon/platform/code_signature.h"
#include "tavcommon/platform/win32/detached_signature_win32.h"
#include "tavcommon/platform/win32/signer_chain_win32.h"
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

// What the Authenticode policy checks already, checked again on the chain it built, so that a
// lax implementation of the policy cannot let a signature through: the chain ends at a trusted
// root, and the signer's certificate names code signing among its usages; then, when the
// vendor is named, that the chain holds one of its certificates.
std::string CheckSigner(HANDLE state, const std::vector<CertFingerprint>& vendor) {
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
  CRYPT_PROVIDER_SGNR* signer =
      provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
  CRYPT_PROVIDER_CERT* leaf = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
  if (!signer || !leaf) return "the signer's chain is not available";
  return RefusalOfSigner(signer->pChainContext, leaf->pCert, kSignerChainFaults, vendor);
}

// The embedded Authenticode signature of `path` (wide, native).
std::string RefusalOfAuthenticode(const std::wstring& path,
                                  const std::vector<CertFingerprint>& vendor) {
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
  const std::string why =
      status != ERROR_SUCCESS ? Describe(status) : CheckSigner(data.hWVTStateData, vendor);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(noWindow, &policy, &data);
  return why;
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

  why =
      kind == SignedFile::kInstaller
          ? RefusalOfAuthenticode(path, vendor)
          : RefusalOfDetachedSignature(NativePath(file), NativePath(SignatureFileOf(file)), vendor);
  if (reason) *reason = why;
  return why.empty();
}

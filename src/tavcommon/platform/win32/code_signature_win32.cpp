// The code-signature check on Windows: the file's embedded Authenticode signature, verified by
// WinVerifyTrust under the Authenticode policy against the system's trust store (the policy
// also requires the code-signing usage of the signer). Revocation is not checked: a check
// that needs the network would refuse every update on a machine whose revocation servers are
// out of reach.
// windows.h comes first: the other Windows headers build on it.
#include "tavcommon/platform/win32/wide_text.h"

#include <softpub.h>
#include <wintrust.h>

#include <cstdio>

#include "tavcommon/file_rules.h"
#include "tavcommon/platform/code_signature.h"

namespace {

std::string Describe(LONG status) {
  const char* text;
  switch (static_cast<HRESULT>(status)) {
    case TRUST_E_NOSIGNATURE: text = "the file is not signed"; break;
    case TRUST_E_SUBJECT_FORM_UNKNOWN: text = "the file's form cannot carry a signature"; break;
    case TRUST_E_BAD_DIGEST: text = "the signature does not match the file"; break;
    case CERT_E_UNTRUSTEDROOT: text = "the signer does not chain to a trusted root"; break;
    case CERT_E_CHAINING: text = "the signer's chain cannot be built"; break;
    case CERT_E_EXPIRED: text = "a certificate of the signature has expired"; break;
    case CERT_E_WRONG_USAGE: text = "the signer's certificate is not meant for code signing"; break;
    case TRUST_E_EXPLICIT_DISTRUST: text = "the signer is explicitly distrusted"; break;
    case CRYPT_E_SECURITY_SETTINGS: text = "the signature is refused by policy"; break;
    default: text = "the signature does not verify"; break;
  }
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08lx", static_cast<unsigned long>(status));
  return std::string(text) + " (WinVerifyTrust " + code + ")";
}

}  // namespace

bool VerifyCodeSignature(const std::string& file, std::string* reason) {
  std::string why;
  const std::wstring path = Widen(NativePath(file));
  const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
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
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(noWindow, &policy, &data);

  if (status != ERROR_SUCCESS) why = Describe(status);
  if (reason) *reason = why;
  return status == ERROR_SUCCESS;
}

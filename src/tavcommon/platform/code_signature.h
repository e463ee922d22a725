#pragma once
// Code-signature check of a downloaded program before it is started.
//
// POSIX: a signature is a detached CMS (PKCS#7, DER) file named <file>.p7s beside the file. It
// verifies when the signature matches the file's bytes, the signer chains to the trust store
// named by the `trust_store` setting (a CA file or folder; empty: the system's store), and the
// signer's certificate carries the code-signing extended key usage.
// Windows: the file's embedded Authenticode signature, checked by WinVerifyTrust under the
// Authenticode policy against the system's trust store.

#include <string>

// True when `file` carries a valid signature; otherwise false with the reason in *reason.
bool VerifyCodeSignature(const std::string& file, std::string* reason = nullptr);

inline std::string SignatureFileOf(const std::string& file) { return file + ".p7s"; }

#pragma once
// Code-signature check of a downloaded file before it is started, unpacked or believed.
//
// Detached signatures: a detached CMS (PKCS#7, DER) file named <file>.p7s beside the file, as
// the publisher writes it. It verifies when the signature matches the file's bytes, the signer
// chains to the trust store without a fault, and the signer's certificate carries the
// code-signing extended key usage.
//   POSIX, every kind: verified with OpenSSL; the trust store is the one named by the
//     `trust_store` setting (a CA file; a folder in OpenSSL's hashed form or of plain
//     "*.pem"/"*.crt" files; empty: the system's store).
//   Windows, packages and download configurations: verified with CryptoAPI, the file streamed
//     in pieces; the trust store is the local machine's (its root store), the signature file
//     at most 1 MiB, and every certificate of the chain must be within its validity.
// Windows, installers: the program's embedded Authenticode signature, checked by WinVerifyTrust
// under the Authenticode policy against the system's trust store, and its signer's chain and
// usage checked once more as above.
//
// On both, when the `trusted_signers` setting names the vendor (trusted_signers.h), the
// verified chain must also hold one of its certificates. When it is empty, only installers and
// download configurations are checked against the trust store alone (and a warning is logged
// once per run); a package, whose files reach the root copier, is refused.

#include <cstdint>
#include <string>

// What a signed file is for, which decides whether the vendor must be named.
enum class SignedFile {
  kInstaller,       // started as the user
  kPackage,         // unpacked, patched and copied into place by the root copier
  kDownloadConfig,  // says what is downloaded and which release it is
};

// True when `file` carries a valid signature; otherwise false with the reason in *reason.
bool VerifyCodeSignature(const std::string& file, SignedFile kind, std::string* reason = nullptr);

inline std::string SignatureFileOf(const std::string& file) { return file + ".p7s"; }

// A signature with its signer's chain is a few KiB; a long chain stays far below 1 MiB. The
// bound keeps a file that is no signature from being downloaded or read into memory whole.
constexpr std::uint64_t kMaxSignatureBytes = 1 << 20;

#pragma once
// A detached CMS (PKCS#7, DER) signature checked with CryptoAPI: the signature file is the one
// the publisher writes beside a package or a download configuration (<file>.p7s), made over
// the file's bytes as they are.

#include <string>
#include <vector>

#include "tavcommon/trusted_signers.h"

// Empty when `signature` signs `file`'s bytes, every signer chains to the machine's trusted
// roots without a fault, carries the code-signing usage and, when `vendor` is not empty, has
// one of its certificates in its chain (signer_chain_win32.h); otherwise the reason. Both
// paths are native (NativePath applied), in UTF-8. The file is read in bounded pieces, never
// whole: a package may be gigabytes.
std::string RefusalOfDetachedSignature(const std::string& file, const std::string& signature,
                                       const std::vector<CertFingerprint>& vendor);

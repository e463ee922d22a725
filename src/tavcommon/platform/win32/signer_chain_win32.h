#pragma once
// The checks of a signer that both kinds of signature on Windows make, the embedded
// Authenticode one and the detached one, on the chain CryptoAPI built for the signer: the
// chain ends at a trusted root without a fault, the signer's certificate names code signing
// among its usages, and, when the installation names the vendor (trusted_signers.h), a
// certificate of the chain is one of the vendor's.

// windows.h (through wide_text.h) before the headers that build on it.
// clang-format off
#include "tavcommon/platform/win32/wide_text.h"
#include <wincrypt.h>
// clang-format on

#include <string>
#include <vector>

#include "tavcommon/trusted_signers.h"

// Chain faults that no signature may carry: among them a certificate that is no CA (or one
// whose constraints forbid it) issuing another, so that whoever holds any certificate of a
// trusted CA cannot make signers of their own. Time validity is not among them: an
// Authenticode signature time-stamped while the signer's certificate was valid stays good,
// which its policy decides; a detached signature has no time stamp and adds
// CERT_TRUST_IS_NOT_TIME_VALID.
constexpr DWORD kSignerChainFaults =
    CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_NOT_SIGNATURE_VALID |
    CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_EXPLICIT_DISTRUST | CERT_TRUST_IS_CYCLIC |
    CERT_TRUST_INVALID_BASIC_CONSTRAINTS | CERT_TRUST_INVALID_EXTENSION |
    CERT_TRUST_INVALID_POLICY_CONSTRAINTS | CERT_TRUST_INVALID_NAME_CONSTRAINTS |
    CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT | CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT;

// Empty when `signer`, whose chain is `chain`, passes; otherwise the reason it is refused.
// `faults` are the chain's error bits that refuse it (kSignerChainFaults, or more).
std::string RefusalOfSigner(PCCERT_CHAIN_CONTEXT chain, PCCERT_CONTEXT signer, DWORD faults,
                            const std::vector<CertFingerprint>& vendor);

#pragma once
// The vendor, named by the installation: the setting `trusted_signers` lists the SHA-256
// fingerprints of the certificates a signature's verified chain must hold (the vendor's own
// signing certificates, or the CAs that issue them). A chain to the trust store alone says
// only that some CA vouches for the signer; the fingerprints say that the signer is the vendor.
//
// The setting's text: fingerprints of 64 hexadecimal digits, in either case, with or without
// ":" between the bytes, separated by ","; white space around an entry is ignored.

#include <array>
#include <string>
#include <vector>

using CertFingerprint = std::array<unsigned char, 32>;

// Parses the setting's text. An empty text yields no fingerprints. False with the reason when
// an entry is not a fingerprint: a mistyped entry must not silently trust less, or nothing.
bool ParseTrustedSigners(const std::string& text, std::vector<CertFingerprint>& fingerprints,
                         std::string* reason);

// The fingerprints of the installation's settings (see ParseTrustedSigners).
bool ReadTrustedSigners(std::vector<CertFingerprint>& fingerprints, std::string* reason);

// Whether the settings name the vendor at all (a non-empty `trusted_signers`).
bool TrustedSignersNamed();

// Logs, once per process, that no vendor is named and any signer the trust store vouches for
// is accepted for installers.
void WarnNoTrustedSigners();

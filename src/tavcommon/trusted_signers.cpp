#include "tavcommon/trusted_signers.h"

#include <mutex>

#include "tavcommon/log.h"
#include "tavcommon/settings.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool ParseOne(const std::string& entry, CertFingerprint& fingerprint) {
  std::string digits;
  for (char c : entry) {
    if (c != ':') digits += c;
  }
  if (digits.size() != 2 * fingerprint.size()) return false;
  for (std::size_t i = 0; i < fingerprint.size(); ++i) {
    const int high = HexValue(digits[2 * i]);
    const int low = HexValue(digits[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    fingerprint[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

}  // namespace

bool ParseTrustedSigners(const std::string& text, std::vector<CertFingerprint>& fingerprints,
                         std::string* reason) {
  fingerprints.clear();
  if (Trimmed(text).empty()) return true;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string entry = Trimmed(text.substr(start, comma - start));
    CertFingerprint fingerprint;
    if (!ParseOne(entry, fingerprint)) {
      if (reason) {
        *reason = "the setting trusted_signers holds \"" + entry +
                  "\", which is not a SHA-256 fingerprint (64 hexadecimal digits)";
      }
      fingerprints.clear();
      return false;
    }
    fingerprints.push_back(fingerprint);
    start = comma + 1;
  }
  return true;
}

bool ReadTrustedSigners(std::vector<CertFingerprint>& fingerprints, std::string* reason) {
  return ParseTrustedSigners(settings::Get(settings::kTrustedSigners), fingerprints, reason);
}

bool TrustedSignersNamed() { return !Trimmed(settings::Get(settings::kTrustedSigners)).empty(); }

void WarnNoTrustedSigners() {
  static std::once_flag once;
  std::call_once(once, [] {
    LogPrintf(
        "Warning: the setting trusted_signers is empty: an installer signed by anyone the trust "
        "store vouches for is accepted, and no package is applied\n");
  });
}

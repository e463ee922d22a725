#pragma once
// Installation settings: server addresses and the platform knobs. Every key has a built-in
// default; the INI file named by LIVEUPDATE_SETTINGS (else "liveupdate.ini" beside the
// executable) overrides keys written in its root section as key=value lines.
//
// A process with administrator rights uses the file only when the administrator alone can have
// written it (the ancestor rule of platform/trusted_path.h, and the file root's and not
// writable by group or others); otherwise it keeps the built-in defaults and Refusal() says why.

#include <string>

namespace settings {

// Keys.
inline constexpr const char kServerDomain[] = "server_domain";
inline constexpr const char kStatisticsUrl[] = "statistics_url";
inline constexpr const char kLatestVersionUrl[] = "latest_version_url";
inline constexpr const char kUpdateInfoUrl[] = "update_info_url";
inline constexpr const char kRecommendUrl[] = "recommend_url";
inline constexpr const char kAdvertisementUrl[] = "advertisement_url";
inline constexpr const char kHistoryUrl[] = "history_url";
inline constexpr const char kRegistryRoot[] = "registry_root";
inline constexpr const char kTrustStore[] = "trust_store";
// SHA-256 fingerprints of the vendor's certificates (see trusted_signers.h).
inline constexpr const char kTrustedSigners[] = "trusted_signers";
inline constexpr const char kElevateCommand[] = "elevate_command";
inline constexpr const char kTestSwitchPath[] = "test_switch_path";
inline constexpr const char kCaFolder[] = "ca_folder";
inline constexpr const char kUnpackSizeLimit[] = "unpack_size_limit";

// The value of a key: the file's override, else the built-in default ("" for unknown keys).
// The file is read on first use; an unreadable file is reported once on stderr.
std::string Get(const char* key);

// The built-in default of a key.
std::string Default(const char* key);

// Why the settings file was not used; empty when it was used or there is none. Set only in a
// process with administrator rights, where an unusable file is refused rather than skipped.
std::string Refusal();

// Reads the settings file again (for tools and tests that change the environment).
void Reload();

}  // namespace settings

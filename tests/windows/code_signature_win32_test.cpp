// The code-signature check on Windows (under Wine): installers by their Authenticode signature
// through WinVerifyTrust, packages and download configurations by their detached signature
// through CryptoAPI. The fixtures are signed at build time by make_signing_fixtures.sh with
// throw-away test CAs (folder "signing" beside the suite); ctest's fixture "trusted_test_root"
// has put the CA "root" into the prefix's machine root store before this suite starts
// (lu_trust_root).
//
// Wine's Authenticode policy checks the file's digest but neither the chain's root nor the
// signer's usage: it accepts a signature from an unknown CA and one by a certificate not meant
// for code signing. The check's own look at the chain refuses both; the tests that show it say
// so in their names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "support/format_fixtures.h"
#include "support/temp_dir.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/platform/code_signature.h"
#include "tavcommon/settings.h"

namespace {

std::string Fixture(const std::string& name) { return GetModuleFolder() + "signing/" + name; }

// The first line of a fixture: a CA's fingerprint as trusted_signers takes it.
std::string FingerprintOf(const std::string& name) {
  const std::string text = ReadFile(Fixture(name));
  return text.substr(0, text.find_first_of("\r\n"));
}

// The settings of the process become `text` (from a file in `dir`).
void UseSettings(const TempDir& dir, const std::string& text) {
  WriteFile(dir / "liveupdate.ini", text);
  _putenv_s("LIVEUPDATE_SETTINGS", (dir / "liveupdate.ini").c_str());
  settings::Reload();
}

void UseDefaultSettings() {
  _putenv_s("LIVEUPDATE_SETTINGS", "");
  settings::Reload();
}

// The whole run logs to a file, so that the warning the check gives once per process is seen
// whichever test causes it.
class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { log.reset(new ScopedLogFile); }
  void TearDown() override { log.reset(); }
  std::unique_ptr<ScopedLogFile> log;
};
LogEnvironment* const logEnvironment =
    static_cast<LogEnvironment*>(::testing::AddGlobalTestEnvironment(new LogEnvironment));

bool Verify(const std::string& file, std::string& reason) {
  return VerifyCodeSignature(file, SignedFile::kInstaller, &reason);
}

TEST(CodeSignatureWin32Test, UnsignedProgramIsRefusedWithNoSignature) {
  TempDir dir;
  // Copied to a UTF-8 name, so the wide path reaches WinVerifyTrust.
  ASSERT_TRUE(CopyFileRule(GetModuleFolder() + "lu_child.exe", dir / "S\xc3\xa9tup.exe", false));
  std::string reason;
  EXPECT_FALSE(Verify(dir / "S\xc3\xa9tup.exe", reason));
  EXPECT_NE(reason.find("not signed"), std::string::npos) << reason;
  EXPECT_NE(reason.find("0x800b0100"), std::string::npos) << reason;  // TRUST_E_NOSIGNATURE
}

TEST(CodeSignatureWin32Test, FilesWithoutAnEmbeddedSignatureAreRefused) {
  TempDir dir;
  WriteFile(dir / "update.zip", "PK\x05\x06" + std::string(18, '\0'));
  std::string reason;
  EXPECT_FALSE(Verify(dir / "update.zip", reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_FALSE(Verify(dir / "missing.exe", reason));
  EXPECT_EQ(reason, "no such file: " + dir / "missing.exe");
  EXPECT_FALSE(Verify(dir.path(), reason));
}

TEST(CodeSignatureWin32Test, UnknownRootIsRefusedByTheChainCheckThoughWinesPolicyPassesIt) {
  std::string reason;
  EXPECT_FALSE(Verify(Fixture("unknown-root.exe"), reason));
  // Windows answers CERT_E_UNTRUSTEDROOT itself; under Wine the chain check finds it.
  EXPECT_NE(reason.find("does not chain to a trusted root"), std::string::npos) << reason;
}

TEST(CodeSignatureWin32Test, TrustedSignatureVerifiesAndAChangedByteIsRefused) {
  std::string reason;
  EXPECT_TRUE(Verify(Fixture("signed.exe"), reason)) << reason;
  EXPECT_EQ(reason, "");
  EXPECT_FALSE(Verify(Fixture("tampered.exe"), reason));
  EXPECT_NE(reason.find("0x80096010"), std::string::npos) << reason;  // TRUST_E_BAD_DIGEST
}

// The vendor named by trusted_signers must be in the signer's chain; without it an installer
// follows the trust store alone.
TEST(CodeSignatureWin32Test, TrustedSignersNameTheVendorOfAnInstaller) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string signers;
    bool verifies;
    const char* reason;
  } cases[] = {
      {"the vendor's CA", FingerprintOf("root.sha256"), true, ""},
      {"another CA", FingerprintOf("unknown.sha256"), false, "not the vendor"},
      {"no vendor named", "", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseSettings(dir, "trusted_signers=" + c.signers + "\n");
    std::string reason;
    EXPECT_EQ(Verify(Fixture("signed.exe"), reason), c.verifies) << reason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
  UseDefaultSettings();
}

TEST(CodeSignatureWin32Test, SignerWithoutCodeSigningUsageIsRefusedThoughWinesPolicyPassesIt) {
  std::string reason;
  EXPECT_FALSE(Verify(Fixture("no-usage.exe"), reason));
  EXPECT_EQ(reason, "the signer's certificate is not meant for code signing");
}

// Packages and download configurations: the detached signature <file>.p7s, as the publisher
// writes it. Each case copies its file and signature to a name with a non-ASCII letter, so the
// wide paths reach the API.
TEST(CodeSignatureWin32Test, DetachedSignatures) {
  const std::string vendor = "trusted_signers=" + FingerprintOf("root.sha256") + "\n";
  const std::string strangerVendor = "trusted_signers=" + FingerprintOf("unknown.sha256") + "\n";
  const std::string noVendor = "trusted_signers=\n";
  const std::string oneMiB(1 << 20, 'x');
  struct Case {
    const char* name;
    const char* file;  // a fixture
    SignedFile kind;
    const char* signature;  // a fixture, or null
    std::string bytes;      // else the signature's bytes, unless `none`
    bool none;
    bool tamper;  // one byte of the file changed, in its second piece
    std::string settings;
    bool verifies;
    const char* reason;
  } cases[] = {
      {"a good package", "package.zip", SignedFile::kPackage, "package.zip.p7s", "", false, false,
       vendor, true, ""},
      {"a good download configuration", "download.xml", SignedFile::kDownloadConfig,
       "download.xml.p7s", "", false, false, vendor, true, ""},
      {"a changed byte", "package.zip", SignedFile::kPackage, "package.zip.p7s", "", false, true,
       vendor, false, "the signature does not match"},
      {"a signature of another file", "package.zip", SignedFile::kPackage, "download.xml.p7s", "",
       false, false, vendor, false, "the signature does not match"},
      // Named as the vendor, so that only the machine's trust refuses it.
      {"a stranger CA", "package.zip", SignedFile::kPackage, "package.stranger.p7s", "", false,
       false, strangerVendor, false, "does not chain to a trusted root"},
      {"a signer without the code-signing usage", "package.zip", SignedFile::kPackage,
       "package.no-usage.p7s", "", false, false, vendor, false,
       "the signer's certificate is not meant for code signing"},
      {"a signer whose certificate has expired", "package.zip", SignedFile::kPackage,
       "package.expired.p7s", "", false, false, vendor, false, "has expired or is not yet valid"},
      {"a signer issued by a certificate that is no CA", "package.zip", SignedFile::kPackage,
       "package.no-ca.p7s", "", false, false, vendor, false, "does not chain to a trusted root"},
      {"a digest other than SHA-256", "package.zip", SignedFile::kPackage, "package.sha512.p7s", "",
       false, false, vendor, false,
       "the signer's digest algorithm 2.16.840.1.101.3.4.2.3 is not SHA-256"},
      {"no signature", "package.zip", SignedFile::kPackage, nullptr, "", true, false, vendor, false,
       "no signature: "},
      {"a signature of more than 1 MiB", "package.zip", SignedFile::kPackage, nullptr, oneMiB + "x",
       false, false, vendor, false, "is too large to be one (1048577 bytes"},
      {"1 MiB of garbage is read, and refused", "package.zip", SignedFile::kPackage, nullptr,
       oneMiB, false, false, vendor, false, "is not a DER CMS structure"},
      {"a garbage signature", "package.zip", SignedFile::kPackage, nullptr, "not a signature",
       false, false, vendor, false, "is not a DER CMS structure"},
      {"an empty signature", "download.xml", SignedFile::kDownloadConfig, nullptr, "", false, false,
       vendor, false, "is not a DER CMS structure"},
      {"a signer not named as the vendor", "package.zip", SignedFile::kPackage, "package.zip.p7s",
       "", false, false, strangerVendor, false, "the signer is not the vendor"},
      {"no vendor named: a package", "package.zip", SignedFile::kPackage, "package.zip.p7s", "",
       false, false, noVendor, false, "no vendor is named"},
      {"no vendor named: a download configuration", "download.xml", SignedFile::kDownloadConfig,
       "download.xml.p7s", "", false, false, noVendor, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    UseSettings(dir, c.settings);
    const std::string file = dir / ("upd\xc3\xa4te-" + std::string(c.file));
    std::string content = ReadFile(Fixture(c.file));
    if (c.tamper) content[5 * 1024 * 1024] ^= 1;
    WriteFile(file, content);
    if (c.signature) {
      WriteFile(SignatureFileOf(file), ReadFile(Fixture(c.signature)));
    } else if (!c.none) {
      WriteFile(SignatureFileOf(file), c.bytes);
    }
    std::string reason;
    EXPECT_EQ(VerifyCodeSignature(file, c.kind, &reason), c.verifies) << reason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
  UseDefaultSettings();
  EXPECT_NE(logEnvironment->log->Text().find("Warning: the setting trusted_signers is empty"),
            std::string::npos);
}

}  // namespace

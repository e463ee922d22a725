// The Authenticode check through WinVerifyTrust (under Wine). The fixtures are signed at build
// time by make_signing_fixtures.sh with throw-away test CAs (folder "signing" beside the
// suite); ctest's fixture "trusted_test_root" has put the CA "root" into the prefix's machine
// root store before this suite starts (lu_trust_root).
//
// Wine's Authenticode policy checks the file's digest but neither the chain's root nor the
// signer's usage: it accepts a signature from an unknown CA and one by a certificate not meant
// for code signing. The check's own look at the chain refuses both; the tests that show it say
// so in their names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/temp_dir.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/platform/code_signature.h"
#include "tavcommon/settings.h"

namespace {

std::string Fixture(const std::string& name) { return GetModuleFolder() + "signing/" + name; }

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

// The vendor named by trusted_signers must be in the signer's chain; without it a package is
// refused and an installer follows the trust store alone.
TEST(CodeSignatureWin32Test, TrustedSignersNameTheVendor) {
  TempDir dir;
  const auto fingerprint = [](const std::string& name) {
    const std::string text = ReadFile(Fixture(name));
    return text.substr(0, text.find_first_of("\r\n"));
  };
  struct Case {
    const char* name;
    std::string signers;
    SignedFile kind;
    bool verifies;
    const char* reason;
  } cases[] = {
      {"the vendor's CA", fingerprint("root.sha256"), SignedFile::kPackage, true, ""},
      {"another CA", fingerprint("unknown.sha256"), SignedFile::kInstaller, false, "not the vendor"},
      {"no vendor named: a package", "", SignedFile::kPackage, false, "no vendor is named"},
      {"no vendor named: an installer", "", SignedFile::kInstaller, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "liveupdate.ini", "trusted_signers=" + c.signers + "\n");
    _putenv_s("LIVEUPDATE_SETTINGS", (dir / "liveupdate.ini").c_str());
    settings::Reload();
    std::string reason;
    EXPECT_EQ(VerifyCodeSignature(Fixture("signed.exe"), c.kind, &reason), c.verifies) << reason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
  _putenv_s("LIVEUPDATE_SETTINGS", "");
  settings::Reload();
}

TEST(CodeSignatureWin32Test, SignerWithoutCodeSigningUsageIsRefusedThoughWinesPolicyPassesIt) {
  std::string reason;
  EXPECT_FALSE(Verify(Fixture("no-usage.exe"), reason));
  EXPECT_EQ(reason, "the signer's certificate is not meant for code signing");
}

}  // namespace

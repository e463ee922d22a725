// Signing on the vendor's side against the updater's own signature check.
#include "tavcommon/code_signing.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/platform/code_signature.h"
#include "vendor/vendor_support.h"

namespace {

class CodeSigning : public ::testing::Test {
 protected:
  void SetUp() override {
    files = MakeSigningFiles(dir.path());
    UseTrustStore(dir.path(), files.caCert);
    // The length is given because the text holds a NUL, at which a plain C string would end: 9 + 1
    // + 5 + 2 = 17 bytes.
    WriteFile(dir / "setup.bin", std::string("installer\0bytes\r\n", 17));
  }
  TempDir dir;
  SigningFiles files;
};

TEST_F(CodeSigning, SignatureVerifiesAndBreaksWhenTheFileChanges) {
  std::string reason;
  ASSERT_TRUE(SignFileDetached(dir / "setup.bin", files.key, files.cert, &reason)) << reason;
  EXPECT_TRUE(VerifyCodeSignature(dir / "setup.bin", SignedFile::kInstaller, &reason)) << reason;

  // The signature file beside it is left as it was, so the mismatch comes from the content alone.
  WriteFile(dir / "setup.bin", "installer bytes, changed");
  EXPECT_FALSE(VerifyCodeSignature(dir / "setup.bin", SignedFile::kInstaller, &reason));
}

// Each case breaks one thing: a certificate not meant for code signing, a key of another
// certificate, a key file that does not exist, and a certificate path that leads to other bytes.
// The earlier signature must outlive every refusal.
TEST_F(CodeSigning, RefusesUnfitKeysAndKeepsTheOldSignature) {
  WriteFile(dir / "setup.bin.p7s", "earlier signature");
  struct Case {
    std::string key, cert, expected;
  } cases[] = {
      {files.otherKey, files.otherCert, "code signing"},
      {files.otherKey, files.cert, "does not belong"},
      {dir / "missing.key", files.cert, "missing.key"},
      {files.key, dir / "setup.bin", "certificate"},
  };
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_FALSE(SignFileDetached(dir / "setup.bin", c.key, c.cert, &reason)) << c.expected;
    EXPECT_NE(reason.find(c.expected), std::string::npos) << reason;
    EXPECT_EQ(ReadFile(dir / "setup.bin.p7s"), "earlier signature");
  }
  // Key and certificate are good here; the file to sign is what is absent.
  std::string reason;
  EXPECT_FALSE(SignFileDetached(dir / "absent.bin", files.key, files.cert, &reason));
  EXPECT_FALSE(FileExists(dir / "absent.bin.p7s"));
}

}  // namespace

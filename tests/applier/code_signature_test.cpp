/*
 * Checks that VerifyCodeSignature accepts a program only while its detached signature matches its
 * bytes, leads to a CA in the configured trust store and comes from a code-signing certificate.
 * The fixture gives each test its own folder with a CA file, a settings file and an unsigned
 * program. A test signs the program, changes one thing, such as the bytes, the signer or the
 * store, and looks at the result and the reason text. A rewritten settings file counts only after
 * settings::Reload.
 */
#include "tavcommon/platform/code_signature.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "tavcommon/settings.h"

namespace {

class CodeSignatureTest : public ::testing::Test {
 protected:
  // The variable has to point at the new settings file before Reload, or the check would run with
  // another trust store. The program starts out unsigned, which the missing-signature test relies
  // on.
  void SetUp() override {
    ASSERT_TRUE(TestCa::Shared().WriteCertPem(dir / "trust.pem"));
    WriteFile(dir / "liveupdate.ini", "trust_store=" + dir.path() + "trust.pem\n");
    setenv("LIVEUPDATE_SETTINGS", (dir / "liveupdate.ini").c_str(), 1);
    settings::Reload();
    WriteFile(program, "#!/bin/sh\necho installed\n");
  }
  // Signs `program` with a fresh certificate of `ca` carrying `usage`.
  void Sign(const TestCa& ca, const std::string& usage) {
    // The signature covers the bytes the program has at this moment; a later WriteFile to the
    // program leaves it behind unchanged.
    ASSERT_TRUE(TestCa::SignFile(ca.IssueSigningCert(usage), program));
  }
  TempDir dir;
  std::string program = dir / "setup.exe";
};

TEST_F(CodeSignatureTest, VerifiesOnlyTrustedCodeSigningSignaturesOfTheSameBytes) {
  Sign(TestCa::Shared(), "codeSigning");
  std::string reason;
  EXPECT_TRUE(VerifyCodeSignature(program, &reason)) << reason;

  // Only the program is rewritten, so the signature beside it still belongs to the old bytes.
  WriteFile(program, "#!/bin/sh\necho tampered\n");
  EXPECT_FALSE(VerifyCodeSignature(program, &reason));
  EXPECT_NE(reason.find("does not verify"), std::string::npos) << reason;
}

TEST_F(CodeSignatureTest, RefusesWrongSigners) {
  const TestCa stranger;
  struct Case {
    // A pointer, because the cases mix a CA local to this test with the shared one.
    const TestCa* ca;
    const char* usage;
    const char* reason;
  } cases[] = {{&stranger, "codeSigning", "does not verify"},
               {&TestCa::Shared(), "serverAuth", "not meant for code signing"},
               {&TestCa::Shared(), "", "not meant for code signing"}};
  for (const auto& c : cases) {
    // Signing anew in each round replaces the signer of the round before; the program's bytes stay
    // the same.
    Sign(*c.ca, c.usage);
    std::string reason;
    EXPECT_FALSE(VerifyCodeSignature(program, &reason)) << c.usage;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

TEST_F(CodeSignatureTest, MissingOrDamagedSignatureFails) {
  std::string reason;
  EXPECT_FALSE(VerifyCodeSignature(program, &reason));
  EXPECT_NE(reason.find("no signature"), std::string::npos) << reason;
  WriteFile(SignatureFileOf(program), "not a signature");
  EXPECT_FALSE(VerifyCodeSignature(program, &reason));
  EXPECT_FALSE(VerifyCodeSignature(dir / "missing.exe", &reason));
}

TEST_F(CodeSignatureTest, ToolExitCodes) {
  const std::string tool = std::string(LIVEUPDATE_BIN_DIR) + "/liveupdate-tool verify-signature ";
  EXPECT_NE(std::system((tool + program + " 2>/dev/null").c_str()), 0);
  Sign(TestCa::Shared(), "codeSigning");
  EXPECT_EQ(std::system((tool + program + " >/dev/null").c_str()), 0);
}

// The trust store may be a CA file, a folder in OpenSSL's hashed form, or a plain folder of
// "*.pem" / "*.crt" files; a folder without the CA trusts nothing.
TEST_F(CodeSignatureTest, TrustStoreIsAFileOrAFolder) {
  Sign(TestCa::Shared(), "codeSigning");
  const std::string pem = ReadFile(dir / "trust.pem");
  const std::string hashed = dir / "hashed/";
  const std::string pemFolder = dir / "pem/";
  const std::string crtFolder = dir / "crt/";
  const std::string otherFolder = dir / "other/";
  for (const auto& folder : {hashed, pemFolder, crtFolder, otherFolder}) {
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  }
  WriteFile(pemFolder + "ca.pem", pem);
  WriteFile(crtFolder + "vendor.crt", pem);
  WriteFile(otherFolder + "ca.txt", pem);  // neither .pem nor .crt: not read
  WriteFile(dir / "ca-hashed.pem", pem);
  // OpenSSL finds a CA in a hashed folder by the name "<subject hash>.0", so the link is named
  // from the hash that openssl prints.
  ASSERT_EQ(
      std::system(
          ("cd '" + hashed +
           "' && ln -s ../ca-hashed.pem \"$(openssl x509 -hash -noout -in ../ca-hashed.pem).0\"")
              .c_str()),
      0);
  const struct {
    std::string store;
    // The PEM folder appears with and without its trailing slash, as both spellings must work.
    bool trusted;
  } cases[] = {{dir / "trust.pem", true}, {hashed, true},
               {pemFolder, true},         {pemFolder.substr(0, pemFolder.size() - 1), true},
               {crtFolder, true},         {otherFolder, false}};
  for (const auto& c : cases) {
    WriteFile(dir / "liveupdate.ini", "trust_store=" + c.store + "\n");
    settings::Reload();
    std::string reason;
    EXPECT_EQ(VerifyCodeSignature(program, &reason), c.trusted) << c.store << ": " << reason;
  }
}

}  // namespace

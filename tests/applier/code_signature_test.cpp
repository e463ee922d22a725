/*
 * Exercises VerifyCodeSignature and the liveupdate-tool command against throwaway certificate
 * authorities. The fixture gives each test a temporary folder holding a trust store, a settings
 * file and a small program; a test then signs or alters the program and checks both the verdict
 * and, for most refusals, the reason text. Settings reach the verifier through the file named by
 * LIVEUPDATE_SETTINGS, so a test that rewrites that file calls settings::Reload() before
 * verifying. The later tests are tables whose rows change the trust store or the named signers.
 */
#include "tavcommon/platform/code_signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "tavcommon/settings.h"

namespace {

class CodeSignatureTest : public ::testing::Test {
 protected:
  // The order matters: the settings file must exist and the environment variable must point to it
  // before Reload() runs. The variable is process-wide, and the next test's SetUp overwrites it
  // with its own folder.
  void SetUp() override {
    ASSERT_TRUE(TestCa::Shared().WriteCertPem(dir / "trust.pem"));
    WriteFile(dir / "liveupdate.ini", "trust_store=" + dir.path() + "trust.pem\n");
    setenv("LIVEUPDATE_SETTINGS", (dir / "liveupdate.ini").c_str(), 1);
    settings::Reload();
    WriteFile(program, "#!/bin/sh\necho installed\n");
  }
  // Signs `program` with a fresh certificate of `ca` carrying `usage`.
  void Sign(const TestCa& ca, const std::string& usage) {
    // ASSERT_TRUE returns only from this helper, so after a failed signing the calling test still
    // runs on, though it is marked as failed.
    ASSERT_TRUE(TestCa::SignFile(ca.IssueSigningCert(usage), program));
  }
  TempDir dir;
  // Must stay declared after `dir`, because members are initialized in declaration order and this
  // one uses it.
  std::string program = dir / "setup.exe";
};

TEST_F(CodeSignatureTest, VerifiesOnlyTrustedCodeSigningSignaturesOfTheSameBytes) {
  Sign(TestCa::Shared(), "codeSigning");
  std::string reason;
  EXPECT_TRUE(VerifyCodeSignature(program, SignedFile::kInstaller, &reason)) << reason;

  // Only the program is rewritten. The signature made for the old bytes stays beside it, so the
  // refusal must be "does not verify" and not "no signature".
  WriteFile(program, "#!/bin/sh\necho tampered\n");
  EXPECT_FALSE(VerifyCodeSignature(program, SignedFile::kInstaller, &reason));
  EXPECT_NE(reason.find("does not verify"), std::string::npos) << reason;
}

TEST_F(CodeSignatureTest, RefusesWrongSigners) {
  // An authority of its own that never enters trust.pem. Its row has the right usage and fails on
  // the chain alone, while the rows of the shared authority chain correctly and fail on usage.
  const TestCa stranger;
  struct Case {
    const TestCa* ca;
    const char* usage;
    const char* reason;
  } cases[] = {{&stranger, "codeSigning", "does not verify"},
               {&TestCa::Shared(), "serverAuth", "not meant for code signing"},
               {&TestCa::Shared(), "", "not meant for code signing"}};
  for (const auto& c : cases) {
    Sign(*c.ca, c.usage);
    std::string reason;
    EXPECT_FALSE(VerifyCodeSignature(program, SignedFile::kInstaller, &reason)) << c.usage;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

TEST_F(CodeSignatureTest, MissingOrDamagedSignatureFails) {
  std::string reason;
  EXPECT_FALSE(VerifyCodeSignature(program, SignedFile::kInstaller, &reason));
  EXPECT_NE(reason.find("no signature"), std::string::npos) << reason;
  // A signature file now exists but cannot be parsed, which is a different path from having none.
  WriteFile(SignatureFileOf(program), "not a signature");
  EXPECT_FALSE(VerifyCodeSignature(program, SignedFile::kInstaller, &reason));
  EXPECT_FALSE(VerifyCodeSignature(dir / "missing.exe", SignedFile::kInstaller, &reason));
}

TEST_F(CodeSignatureTest, ToolExitCodes) {
  const std::string tool = std::string(LIVEUPDATE_BIN_DIR) + "/liveupdate-tool verify-signature ";
  // Nothing is signed yet, so the exit code must be nonzero. The tool runs as a child process and
  // inherits LIVEUPDATE_SETTINGS from SetUp.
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
  // OpenSSL finds a CA in a hashed folder by file name: the hash of the subject name plus ".0".
  // The link is the folder's only entry and ends in neither .pem nor .crt, so this row depends on
  // that lookup. Its target is relative to the folder, hence "../".
  ASSERT_EQ(
      std::system(
          ("cd '" + hashed +
           "' && ln -s ../ca-hashed.pem \"$(openssl x509 -hash -noout -in ../ca-hashed.pem).0\"")
              .c_str()),
      0);
  // The .pem folder appears with and without its trailing slash, and both forms must work. The
  // last folder holds the same certificate as the others, so only the file's extension can make it
  // fail.
  const struct {
    std::string store;
    bool trusted;
  } cases[] = {{dir / "trust.pem", true}, {hashed, true},
               {pemFolder, true},         {pemFolder.substr(0, pemFolder.size() - 1), true},
               {crtFolder, true},         {otherFolder, false}};
  for (const auto& c : cases) {
    WriteFile(dir / "liveupdate.ini", "trust_store=" + c.store + "\n");
    settings::Reload();
    std::string reason;
    EXPECT_EQ(VerifyCodeSignature(program, SignedFile::kInstaller, &reason), c.trusted)
        << c.store << ": " << reason;
  }
}

// The vendor named by trusted_signers: a chain to the trust store is not enough, one of the
// chain's certificates (the issuing CA or the signer itself) must be named. Fingerprints are
// taken with or without ":" and in either case; a malformed entry trusts nothing.
TEST_F(CodeSignatureTest, TrustedSignersNameTheVendor) {
  const TestCa stranger;
  // Both authorities go into the store, so either signer's chain is complete and a refusal below
  // comes from the trusted_signers rule alone.
  WriteFile(dir / "trust.pem", TestCa::Shared().CertPem() + stranger.CertPem());
  const KeyAndCert vendor = TestCa::Shared().IssueSigningCert("codeSigning");
  const KeyAndCert strangerSigner = stranger.IssueSigningCert("codeSigning");
  ASSERT_TRUE(TestCa::WritePem(vendor, dir / "signer.key", dir / "signer.pem"));
  // Takes the signer's own fingerprint from the openssl command; sed drops everything up to "=".
  // If popen fails the result is empty and the length check below stops the test.
  const std::string leaf = [&] {
    std::string out;
    const std::string command = "openssl x509 -noout -fingerprint -sha256 -in '" + dir.path() +
                                "signer.pem' | sed 's/.*=//'";
    FILE* pipe = popen(command.c_str(), "r");
    char line[256];
    while (pipe && std::fgets(line, sizeof(line), pipe)) out += line;
    if (pipe) pclose(pipe);
    return out.substr(0, out.find('\n'));
  }();
  // A SHA-256 digest has 32 bytes: 64 hex digits plus 31 colons make 95 characters.
  ASSERT_EQ(leaf.size(), 95u) << leaf;
  std::string plain = TestCa::Shared().Fingerprint();
  plain.erase(std::remove(plain.begin(), plain.end(), ':'), plain.end());
  std::string lower = plain;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);

  // With no vendor named, an installer passes on its chain alone but a package is refused. The
  // malformed row also lists the vendor's valid fingerprint, showing that one bad entry overrides
  // a match.
  struct Case {
    const char* name;
    std::string signers;
    const KeyAndCert* signer;
    SignedFile kind;
    bool verifies;
    const char* reason;
  } cases[] = {
      {"the vendor's CA", TestCa::Shared().Fingerprint(), &vendor, SignedFile::kPackage, true, ""},
      {"without colons, lower case, beside another", stranger.Fingerprint() + " , " + lower,
       &vendor, SignedFile::kPackage, true, ""},
      {"the signer's own certificate", leaf, &vendor, SignedFile::kInstaller, true, ""},
      {"a stranger the trust store holds", TestCa::Shared().Fingerprint(), &strangerSigner,
       SignedFile::kInstaller, false, "not the vendor"},
      {"a malformed entry", TestCa::Shared().Fingerprint() + ",12:34", &vendor,
       SignedFile::kInstaller, false, "not a SHA-256 fingerprint"},
      {"no vendor named: an installer", "", &strangerSigner, SignedFile::kInstaller, true, ""},
      {"no vendor named: a package", "", &vendor, SignedFile::kPackage, false,
       "no vendor is named"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "liveupdate.ini",
              "trust_store=" + dir.path() + "trust.pem\ntrusted_signers=" + c.signers + "\n");
    settings::Reload();
    // Each row signs again because the signer differs from row to row; the program's bytes stay
    // the same.
    ASSERT_TRUE(TestCa::SignFile(*c.signer, program));
    std::string reason;
    EXPECT_EQ(VerifyCodeSignature(program, c.kind, &reason), c.verifies) << reason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    // The command-line tool applies the same rule.
    const std::string tool =
        std::string(LIVEUPDATE_BIN_DIR) + "/liveupdate-tool verify-signature " + program +
        (c.kind == SignedFile::kPackage ? " --package" : "") + " >/dev/null 2>&1";
    // The exit code is compared with zero first, so any nonzero status counts as a refusal.
    EXPECT_EQ(std::system(tool.c_str()) == 0, c.verifies);
  }
}

}  // namespace

// The update of one product against the local test server, with the real utility library.
#include "tavcommon/update_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "download/library_fixture.h"
#include "support/format_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_server.h"
#include "tavcommon/code_signing.h"
#include "tavcommon/download_proxy.h"
#include "tavcommon/platform/code_signature.h"
#include "tavcommon/post_update_protocol.h"
#include "tavcommon/settings.h"

namespace {

class UpdateManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadUtilityLibrary(dir.path()));
    ASSERT_TRUE(TestCa::Shared().WriteCertPem(dir / "trust.pem"));
    WriteFile(dir / "liveupdate.ini", "trust_store=" + dir.path() + "trust.pem\ntrusted_signers=" +
                                          TestCa::Shared().Fingerprint() + "\n");
    setenv("LIVEUPDATE_SETTINGS", (dir / "liveupdate.ini").c_str(), 1);
    settings::Reload();
    ASSERT_TRUE(TestCa::WritePem(TestCa::Shared().IssueSigningCert("codeSigning"), dir / "key.pem",
                                 dir / "cert.pem"));

    CreateFoldersAlongPath(product);
    CreateFoldersAlongPath(work);
    config.update_temp_path = work;
    config.app_path = product;
    config.client_type = "50";
    config.current_version = "12034";
    config.last_current_version = "12035";
    config.product_name = "Quarlo Demo";
    config.Save();
  }

  // Serves `content` at `path` with a download configuration at `cfgPath` that names
  // `release` (attributes as they stand), signed by the vendor unless `signCfg` is false.
  void Publish(const std::string& cfgPath, const std::string& path, const std::string& content,
               const std::string& signatureUrl = "",
               const std::string& release = " client=\"50\" version=\"12035\"",
               bool signCfg = true) {
    server.SetFile(path, content);
    const std::string cfg = MakeCfg(content.size(), Sha256Hex(content), {{server.Url(path), "cdn"}},
                                    2, signatureUrl, release);
    server.SetFile(cfgPath, cfg);
    if (signCfg) {
      server.SetFile(cfgPath + ".p7s", SignedBytes(cfg));
    } else {
      server.SetResponse(cfgPath + ".p7s", 404, "none");
    }
  }

  // An installer script that records how it was started.
  std::string Installer() const {
    return "#!/bin/sh\npwd > '" + dir.path() + "where'\necho \"$@\" > '" + dir.path() + "args'\n";
  }

  // Signs through a scratch file, as the signer works on files. The caller gets only the signature
  // bytes and can pair them with other content.
  std::string SignedBytes(const std::string& content) {
    WriteFile(dir / "signing", content);
    std::string reason;
    EXPECT_TRUE(SignFileDetached(dir / "signing", dir / "key.pem", dir / "cert.pem", &reason))
        << reason;
    return ReadFile(dir / "signing.p7s");
  }

  // Members are built in this order, and the paths below are made from dir, so it must stay ahead
  // of them.
  TempDir dir;
  TestServer server;
  std::string product = dir / "product/";
  std::string work = dir / "work/";
  RunConfig config{dir / "run.xml"};
};

TEST_F(UpdateManagerTest, NamesAndAddresses) {
  // The manager is built once and the product name changes afterwards. The later expectations hold
  // only because names are worked out from the caller's config at each call: spaces become
  // underscores, and an empty name falls back to fixed names without the x64 part.
  config.incrementalBaseUrl = "B/";
  CUpdateManager manager(config);
  EXPECT_EQ(manager.PackageCfgUrl(), "B/50_12034_12035.cfg");
  EXPECT_EQ(manager.GetSetupFileName(), "Quarlo_Demo_x64_setup.exe");
  EXPECT_EQ(manager.GetPackageFileName(), "Quarlo_Demo_x64_update.zip");
  config.product_name = "My Product 2";
  EXPECT_EQ(manager.GetSetupFileName(), "My_Product_2_x64_setup.exe");
  config.product_name.clear();
  EXPECT_EQ(manager.GetSetupFileName(), "Quarlo_setup.exe");
  EXPECT_EQ(manager.GetPackageFileName(), "update.zip");
  EXPECT_EQ(CUpdateManager::GetCfgFileName(0), "setup_x64.cfg");
  EXPECT_EQ(CUpdateManager::GetCfgFileName(1), "update_x64.cfg");
}

TEST_F(UpdateManagerTest, SignedInstallerDownloadsRunsAndIsCleanedUp) {
  const std::string installer = Installer();
  // The signature is served as a file of its own, and the download configuration carries its
  // address, so the engine can fetch it along with the installer.
  server.SetFile("/setup.exe.p7s", SignedBytes(installer));
  Publish("/setup.cfg", "/setup.exe", installer, server.Url("/setup.exe.p7s"));
  config.cfgDownloadUrl = server.Url("/setup.cfg");

  CUpdateManager manager(config);
  manager.PrepareUpgrade();
  EXPECT_EQ(manager.GetUpgradeType(), CUpdateManager::kFullInstaller);
  manager.DownloadSetup();
  ASSERT_EQ(manager.GetState(), CUpdateManager::kSucceeded);
  EXPECT_EQ(config.upgradeRecord.result, "no_error");
  IDownloadProxy* engine = manager.GetDownloadProxy();
  manager.DownloadSetup();  // the second call reuses the engine and its task
  EXPECT_EQ(manager.GetDownloadProxy(), engine);

  // Taken before the run, because a successful run removes the folder, as the last check shows.
  const std::string folder = ToSlashes(config.DownloadFolder());
  ASSERT_TRUE(manager.RunSetupVerySilent());
  EXPECT_EQ(ReadFile(dir / "args"), "/very_silent /desktop /NOCLOSEAPPLICATIONS\n");
  // The installer is started inside the download folder. pwd prints no trailing slash, so the one
  // in the folder name is cut off before comparing.
  EXPECT_EQ(ReadFile(dir / "where"), folder.substr(0, folder.size() - 1) + "\n");
  EXPECT_FALSE(FileExists(folder));
}

// An installer whose signature does not hold is never started and stays for inspection.
TEST_F(UpdateManagerTest, InstallerWithoutValidSignatureNeverRuns) {
  const std::string installer = Installer();
  // Signs the unchanged installer with a chosen CA and usage, so that in these cases the signer
  // alone is wrong. Each call overwrites the same scratch files, hence the bytes are read back at
  // once.
  auto signature = [&](const TestCa& ca, const char* usage) {
    WriteFile(dir / "signing", installer);
    EXPECT_TRUE(TestCa::SignFile(ca.IssueSigningCert(usage), dir / "signing"));
    return ReadFile(dir / "signing.p7s");
  };
  const TestCa stranger;
  const std::string untrusted = signature(stranger, "codeSigning");
  const std::string wrongUsage = signature(TestCa::Shared(), "serverAuth");

  struct Case {
    const char* name;
    std::string content;
    std::string signature;  // empty: no signature file
  } cases[] = {{"tampered", installer + "echo extra\n", SignedBytes(installer)},
               {"untrusted signer", installer, untrusted},
               {"no code-signing usage", installer, wrongUsage},
               {"missing signature", installer, ""}};
  for (const auto& c : cases) {
    CUpdateManager manager(config);
    manager.PrepareUpgrade();
    // No download takes place here: installer and signature are put where the manager looks for
    // them, so the outcome depends on the check made just before the start.
    const std::string folder = ToSlashes(config.DownloadFolder());
    CreateFoldersAlongPath(folder);
    const std::string path = folder + manager.GetSetupFileName();
    WriteFile(path, c.content);
    if (!c.signature.empty()) WriteFile(path + ".p7s", c.signature);
    EXPECT_FALSE(manager.RunSetupSilentAndLaunch()) << c.name;
    // The false result alone could also mean that the script ran and failed; the missing record
    // shows that it was not started.
    EXPECT_FALSE(FileExists(dir / "where")) << c.name;
    EXPECT_TRUE(FileExists(path)) << c.name;
    // Clears the installer and its signature, so the missing-signature case cannot pick up the
    // file of the case before it.
    DeleteTree(folder, kDeleteAll);
  }
  CUpdateManager manager(config);
  // The last case removed the download folder, so there is no installer to start and the call has
  // to return false.
  EXPECT_FALSE(manager.RunSetupVerySilent());  // nothing downloaded
}

TEST_F(UpdateManagerTest, DownloadOutcomeTags) {
  server.SetResponse("/missing.cfg", 404, "<html>gone</html>");
  server.SetFile("/short.cfg", "<download size=\"10\"");
  server.SetFile("/short.cfg.p7s", SignedBytes("<download size=\"10\""));
  Publish("/unsigned.cfg", "/setup.exe", Installer(), "", " client=\"50\" version=\"12035\"",
          false);
  struct Case {
    const char* cfg;
    const char* result;
  } cases[] = {{"/missing.cfg", "error_download_cfg"},
               {"/short.cfg", "error_cfg_file"},
               {"/unsigned.cfg", "error_signature"}};
  for (const auto& c : cases) {
    config.cfgDownloadUrl = server.Url(c.cfg);
    CUpdateManager manager(config);
    manager.PrepareUpgrade();
    manager.DownloadSetup();
    EXPECT_EQ(manager.GetState(), CUpdateManager::kFailed) << c.cfg;
    EXPECT_EQ(config.upgradeRecord.result, c.result) << c.cfg;
    DeleteTree(ToSlashes(config.DownloadFolder()), kDeleteAll);
  }
}

class IncrementTest : public UpdateManagerTest {
 protected:
  void SetUp() override {
    UpdateManagerTest::SetUp();
    WriteFile(product + "a.dll", "old a");
    CreateFoldersAlongPath(product + "sub/");
    WriteFile(product + "sub/b.dll", "old b");
    WriteFile(product + "skip.dll", "old skip");
    package = Package(" client=\"50\" from=\"12034\" to=\"12035\"");
    config.incrementalBaseUrl = server.Url("/base/");
    PublishPackage(package, SignedBytes(package));
  }
  // The package whose manifest's Config carries `release`.
  static std::string Package(const std::string& release) {
    const std::string manifest = MakeManifest(
        {
            {"a.dll", Md5Hex("new a"), "a.patch", "0", {}},
            {"sub/", "", "", "0", {{"sub/b.dll", Md5Hex("new b"), "b.patch", "0", {}}}},
            {" skip.dll ", Md5Hex("new skip"), "skip.patch", "0", {}},
            {"plugins/", "", "", "0", {{"plugins/Foo.dll", "", "foo.patch", "0", {}}}},
        },
        release);
    return MakeZip({{"update.xml", manifest},
                    {"a.patch", MakeBsdiff40("old a", "new a")},
                    {"b.patch", MakeBsdiff40("old b", "new b")},
                    {"skip.patch", MakeBsdiff40("old skip", "new skip")}});
  }
  // Serves `bytes` as the package with `signature` (none when empty) as its .p7s.
  void PublishPackage(const std::string& bytes, const std::string& signature) {
    if (!signature.empty()) server.SetFile("/pkg.zip.p7s", signature);
    Publish("/base/50_12034_12035.cfg", "/pkg.zip", bytes,
            signature.empty() ? "" : server.Url("/pkg.zip.p7s"));
  }
  std::string package;
};

TEST_F(IncrementTest, PackageIsPatchedIntoTheUnpackFolder) {
  CUpdateManager manager(config);
  manager.PrepareUpgrade();
  manager.AddSkipFile("Skip.DLL");
  manager.AddSkipFile("Plugins/Foo.DLL");
  EXPECT_TRUE(manager.DownloadIncrement());
  ASSERT_EQ(manager.GetState(), CUpdateManager::kSucceeded);
  ASSERT_TRUE(manager.ApplyIncrement());
  EXPECT_EQ(config.upgradeRecord.result, "no_error");

  const std::string unpack = ToSlashes(config.UnpackFolder());
  EXPECT_EQ(ReadFile(unpack + "a.dll"), "new a");
  EXPECT_EQ(ReadFile(unpack + "sub/b.dll"), "new b");
  EXPECT_FALSE(FileExists(unpack + "skip.dll"));
  EXPECT_EQ(ReadFile(product + "a.dll"), "old a");  // the product itself is untouched
  EXPECT_EQ(manager.PatchIndex(), 4);
  EXPECT_EQ(manager.PatchCount(), 4);

  RunConfig saved(config.configPath);
  ASSERT_TRUE(saved.Load());
  EXPECT_EQ(JoinFileNames(saved.file_names), "a.dll;sub/b.dll;update.xml;");
  // The signed package and its signature wait beside the staged files for the copy, which
  // checks the staged files against them; the hand-over names the package.
  const std::string kept =
      unpack + postupdate::kPackageFolderName + "/" + manager.GetPackageFileName();
  EXPECT_EQ(saved.package, kept);
  EXPECT_EQ(ReadFile(kept), package);
  EXPECT_TRUE(VerifyCodeSignature(kept, SignedFile::kPackage));
}

TEST_F(IncrementTest, FailuresAreTagged) {
  {
    // The three blocks share folders and config and run in order. Forcing a full set-up leaves no
    // usable manifest for the increment, so applying stops at loading update.xml.
    config.force_newsetup = true;
    CUpdateManager manager(config);
    manager.PrepareUpgrade();
    EXPECT_EQ(manager.GetUpgradeType(), CUpdateManager::kFullInstaller);
    manager.DownloadIncrement();
    EXPECT_FALSE(manager.ApplyIncrement());
    EXPECT_EQ(config.upgradeRecord.result, "error_load_update_xml");
    config.force_newsetup = false;
  }
  {
    WriteFile(product + "a.dll", "changed locally");  // the patch no longer fits
    CUpdateManager manager(config);
    manager.PrepareUpgrade();
    // The full installer is still the reported type after the flag is cleared, yet the increment
    // calls work when made directly and get as far as patching.
    EXPECT_EQ(manager.GetUpgradeType(), CUpdateManager::kFullInstaller);
    manager.DownloadIncrement();
    EXPECT_FALSE(manager.ApplyIncrement());
    EXPECT_EQ(config.upgradeRecord.result, "error_patch_file");
  }
  {
    const std::string folder = ToSlashes(config.DownloadFolder());
    CUpdateManager manager(config);
    manager.PrepareUpgrade();
    // Replaces the package downloaded by the block above, whose folder is still there. The new
    // bytes carry a valid signature of their own, so the signature check passes and the failure
    // comes from unpacking.
    WriteFile(folder + manager.GetPackageFileName(), "not a zip");
    WriteFile(folder + manager.GetPackageFileName() + ".p7s", SignedBytes("not a zip"));
    EXPECT_FALSE(manager.ApplyIncrement());
    EXPECT_EQ(config.upgradeRecord.result, "error_unzip_patch");
  }
}

// A package is applied only under a valid signature of a trusted code-signing certificate;
// otherwise nothing of it is unpacked and the result says why.
TEST_F(IncrementTest, PackageSignatureDecidesBeforeAnythingIsUnpacked) {
  const TestCa stranger;
  auto signedBy = [&](const TestCa& ca, const char* usage, const std::string& bytes) {
    WriteFile(dir / "signing", bytes);
    EXPECT_TRUE(TestCa::SignFile(ca.IssueSigningCert(usage), dir / "signing"));
    return ReadFile(dir / "signing.p7s");
  };
  // Each case changes either the bytes or the signature of a package that otherwise applies. The
  // tampered one swaps the last byte for "x", which keeps the length, and its download hash is
  // made from the changed bytes, so only the signature can tell.
  struct Case {
    const char* name;
    std::string served;
    std::string signature;  // empty: the configuration names none
    const char* result;
  } cases[] = {
      {"signed", package, SignedBytes(package), "no_error"},
      {"unsigned", package, "", "error_signature"},
      {"tampered", package.substr(0, package.size() - 1) + "x", SignedBytes(package),
       "error_signature"},
      {"foreign signer", package, signedBy(stranger, "codeSigning", package), "error_signature"},
      {"no code-signing usage", package, signedBy(TestCa::Shared(), "serverAuth", package),
       "error_signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = ToSlashes(config.DownloadFolder());
    // Both folders must go before each round: files unpacked by the signed case would otherwise
    // make the later absence checks fail.
    DeleteTree(folder, kDeleteAll);
    DeleteTree(ToSlashes(config.UnpackFolder()), kDeleteAll);
    // Empties the signature served for the previous case, as PublishPackage does not touch it when
    // the case has none.
    server.SetFile("/pkg.zip.p7s", "");
    PublishPackage(c.served, c.signature);
    CUpdateManager manager(config);
    manager.PrepareUpgrade();
    // Without these entries the signed case would ask for foo.patch, which the package lacks.
    manager.AddSkipFile("Skip.DLL");
    manager.AddSkipFile("Plugins/Foo.DLL");
    manager.DownloadIncrement();
    // The download succeeds in every case, even without a signature; the refusal comes from
    // ApplyIncrement.
    ASSERT_EQ(manager.GetState(), CUpdateManager::kSucceeded);
    EXPECT_EQ(manager.ApplyIncrement(), std::string(c.result) == "no_error");
    EXPECT_EQ(config.upgradeRecord.result, c.result);
    if (std::string(c.result) == "no_error") continue;
    // The manifest would be unpacked next to the package and the patched files into the unpack
    // folder; neither may exist after a refusal.
    EXPECT_FALSE(FileExists(folder + "update.xml"));
    EXPECT_FALSE(FileExists(ToSlashes(config.UnpackFolder())));
    EXPECT_NE(config.upgradeRecord.lastErrorText.find("package signature"), std::string::npos);
  }
}

// From the vendor's trees to the product folder with the real programs: make-package (signed),
// the download and the patch walk of the update manager, and the post-update program. A new
// executable and a patched executable stay executable; a plain new file stays plain.
TEST_F(UpdateManagerTest, ModesSurviveMakePackageApplyAndCopy) {
  const std::string oldTree = dir / "old/";
  const std::string newTree = dir / "new/";
  auto put = [](const std::string& path, const std::string& bytes, mode_t mode) {
    CreateFoldersAlongPath(path);
    WriteFile(path, bytes);
    chmod(path.c_str(), mode);
  };
  std::string program(30000, 'p');
  for (std::size_t i = 0; i < program.size(); i += 7) program[i] = static_cast<char>('a' + i % 26);
  put(oldTree + "bin/app", program, 0755);
  put(newTree + "bin/app", program.substr(0, 20000) + "new code" + program.substr(20000), 0755);
  put(newTree + "bin/helper", "#!/bin/sh\necho helper\n", 0755);
  put(newTree + "notes.txt", "plain", 0644);
  DeleteTree(product, kDeleteAll);
  CreateFoldersAlongPath(product);
  put(product + "bin/app", program, 0755);

  const std::string out = dir / "release/";
  CreateFoldersAlongPath(out);
  const std::string tool = std::string(LIVEUPDATE_BIN_DIR) + "/liveupdate-tool";
  const std::string command =
      "'" + tool + "' make-package '" + oldTree + "' '" + newTree + "' '" + out +
      "' --client 50 --from 12.0.3.4 --to 12.0.3.5 --product-name 'Quarlo Demo'" + " --source '" +
      server.Url("/release/") + "' --key '" + dir.path() + "key.pem' --cert '" + dir.path() +
      "cert.pem' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    server.SetFile("/release/" + entry.path().filename().string(), ReadFile(entry.path().string()));
  }
  config.incrementalBaseUrl = server.Url("/release/");

  CUpdateManager manager(config);
  manager.PrepareUpgrade();
  manager.DownloadIncrement();
  ASSERT_EQ(manager.GetState(), CUpdateManager::kSucceeded);
  ASSERT_TRUE(manager.ApplyIncrement()) << config.upgradeRecord.result;

  // The product's run configuration now lists the files: it is the hand-over file.
  WriteFile(dir / "liveupdate.ini",
            ReadFile(dir / "liveupdate.ini") + "registry_root=" + dir.path() + "registry\n");
  CreateFoldersAlongPath(dir / "registry/HKLM/Software/Quarlo/");
  WriteFile(dir / "registry/HKLM/Software/Quarlo/Quarlo Demo.ini",
            "CID=50\nInstallPath=" + product + "\nVersion=12.0.3.4\n");
  const std::string copy = "'" + std::string(LIVEUPDATE_BIN_DIR) + "/postupdate' '" +
                           config.configPath + ",false' 2>/dev/null";
  ASSERT_EQ(std::system(copy.c_str()), 0);

  EXPECT_EQ(ReadFile(product + "bin/app"), ReadFile(newTree + "bin/app"));
  EXPECT_EQ(ReadFile(product + "bin/helper"), ReadFile(newTree + "bin/helper"));
  struct stat st;
  for (const auto& [name, mode] : std::vector<std::pair<std::string, mode_t>>{
           {"bin/app", 0755}, {"bin/helper", 0755}, {"notes.txt", 0644}}) {
    ASSERT_EQ(stat((product + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
}

// The signer must be the vendor named in trusted_signers, not anyone the trust store vouches
// for; without a named vendor an installer still follows the trust store alone.
TEST_F(UpdateManagerTest, InstallersNeedTheNamedVendor) {
  const TestCa stranger;
  WriteFile(dir / "trust.pem", TestCa::Shared().CertPem() + stranger.CertPem());
  const std::string installer = Installer();
  WriteFile(dir / "signing", installer);
  ASSERT_TRUE(TestCa::SignFile(stranger.IssueSigningCert("codeSigning"), dir / "signing"));
  const std::string strangerSignature = ReadFile(dir / "signing.p7s");
  const std::string vendorSettings = ReadFile(dir / "liveupdate.ini");
  const std::string noVendorSettings = "trust_store=" + dir.path() + "trust.pem\n";
  struct Case {
    const char* name;
    std::string settings;
    std::string signature;
    bool runs;
  } cases[] = {{"the vendor", vendorSettings, SignedBytes(installer), true},
               {"a stranger the trust store holds", vendorSettings, strangerSignature, false},
               {"a stranger, no vendor named", noVendorSettings, strangerSignature, true},
               {"a malformed fingerprint", noVendorSettings + "trusted_signers=12:34\n",
                SignedBytes(installer), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "liveupdate.ini", c.settings);
    settings::Reload();
    CUpdateManager manager(config);
    const std::string folder = ToSlashes(config.DownloadFolder());
    CreateFoldersAlongPath(folder);
    WriteFile(folder + manager.GetSetupFileName(), installer);
    WriteFile(folder + manager.GetSetupFileName() + ".p7s", c.signature);
    EXPECT_EQ(manager.RunSetupVerySilent(), c.runs);
    EXPECT_EQ(FileExists(dir / "where"), c.runs);
    if (!c.runs) {
      EXPECT_EQ(config.upgradeRecord.result, "error_signature");
    }
    std::remove((dir / "where").c_str());
    DeleteTree(folder, kDeleteAll);
  }
}

// The installer's download configuration is the vendor's and names this product and the offered
// version; otherwise nothing is downloaded. Without a named vendor an unsigned configuration
// still serves an installer, as long as the names it carries fit.
TEST_F(UpdateManagerTest, InstallerConfigurationNamesTheRelease) {
  const std::string installer = Installer();
  const std::string fits = " client=\"50\" version=\"12035\"";
  struct Case {
    const char* name;
    std::string release;
    bool signCfg;
    bool vendorNamed;
    std::string foreignSignature;  // served as the configuration's signature when not empty
    const char* result;
  } cases[] = {
      {"the release", fits, true, true, "", "no_error"},
      {"another product", " client=\"51\" version=\"12035\"", true, true, "", "error_signature"},
      {"an older version", " client=\"50\" version=\"12033\"", true, true, "", "error_signature"},
      {"names no release", "", true, true, "", "error_signature"},
      {"no signature", fits, false, true, "", "error_signature"},
      {"the signature of another file", fits, true, true, SignedBytes("other"), "error_signature"},
      {"unsigned, no vendor named", fits, false, false, "", "no_error"},
      {"unsigned, no vendor named, an older version", " client=\"50\" version=\"12033\"", false,
       false, "", "error_signature"},
  };
  const std::string vendorSettings = ReadFile(dir / "liveupdate.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "liveupdate.ini",
              c.vendorNamed ? vendorSettings : "trust_store=" + dir.path() + "trust.pem\n");
    settings::Reload();
    server.SetFile("/setup.exe.p7s", SignedBytes(installer));
    Publish("/setup.cfg", "/setup.exe", installer, server.Url("/setup.exe.p7s"), c.release,
            c.signCfg);
    if (!c.foreignSignature.empty()) server.SetFile("/setup.cfg.p7s", c.foreignSignature);
    config.cfgDownloadUrl = server.Url("/setup.cfg");
    CUpdateManager manager(config);
    manager.PrepareUpgrade();
    manager.DownloadSetup();
    EXPECT_EQ(config.upgradeRecord.result, c.result) << config.upgradeRecord.lastErrorText;
    const std::string folder = ToSlashes(config.DownloadFolder());
    EXPECT_EQ(FileExists(folder + manager.GetSetupFileName()), std::string(c.result) == "no_error");
    if (std::string(c.result) != "no_error") {
      EXPECT_FALSE(manager.RunSetupVerySilent());
      EXPECT_FALSE(FileExists(dir / "where"));
    }
    DeleteTree(folder, kDeleteAll);
  }
}

// Whatever the update information says, a version that is not newer than the installed one is
// never fetched.
TEST_F(UpdateManagerTest, NoStepBack) {
  const std::string installer = Installer();
  server.SetFile("/setup.exe.p7s", SignedBytes(installer));
  for (const char* offered : {"12034", "12033", "1203.5", ""}) {
    SCOPED_TRACE(offered);
    config.last_current_version = offered;
    Publish("/setup.cfg", "/setup.exe", installer, server.Url("/setup.exe.p7s"),
            std::string(" client=\"50\" version=\"") + offered + "\"");
    config.cfgDownloadUrl = server.Url("/setup.cfg");
    server.ClearRequests();
    CUpdateManager manager(config);
    manager.PrepareUpgrade();
    manager.DownloadSetup();
    EXPECT_EQ(manager.GetState(), CUpdateManager::kFailed);
    EXPECT_EQ(config.upgradeRecord.result, "error_signature");
    EXPECT_EQ(manager.GetDownloadProxy(), nullptr);
    EXPECT_TRUE(server.Requests().empty());
  }
}

// A package is the vendor's, for this product, from the installed version to the offered one;
// anything else is refused with error_signature before a patch is applied, and the product
// stays as it was. Without a named vendor no package is applied at all.
TEST_F(IncrementTest, PackagesNameTheVendorTheProductAndTheStep) {
  const TestCa stranger;
  WriteFile(dir / "trust.pem", TestCa::Shared().CertPem() + stranger.CertPem());
  WriteFile(dir / "signing", package);
  ASSERT_TRUE(TestCa::SignFile(stranger.IssueSigningCert("codeSigning"), dir / "signing"));
  const std::string strangerSignature = ReadFile(dir / "signing.p7s");
  const std::string vendorSettings = ReadFile(dir / "liveupdate.ini");
  const std::string cfgFits = " client=\"50\" version=\"12035\"";
  struct Case {
    const char* name;
    std::string package;
    std::string signature;  // empty: signed by the vendor
    std::string cfgRelease;
    bool vendorNamed;
    const char* result;
  } cases[] = {
      {"the release", package, "", cfgFits, true, "no_error"},
      {"signed by a stranger the trust store holds", package, strangerSignature, cfgFits, true,
       "error_signature"},
      {"no vendor named", package, "", cfgFits, false, "error_signature"},
      {"product 51's configuration", package, "", " client=\"51\" version=\"12035\"", true,
       "error_signature"},
      {"product 51's package", Package(" client=\"51\" from=\"12034\" to=\"12035\""), "", cfgFits,
       true, "error_signature"},
      {"an older package", Package(" client=\"50\" from=\"12033\" to=\"12034\""), "", cfgFits, true,
       "error_signature"},
      {"a package from another installed version",
       Package(" client=\"50\" from=\"12030\" to=\"12035\""), "", cfgFits, true, "error_signature"},
      {"a package that names no release", Package(""), "", cfgFits, true, "error_signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "liveupdate.ini",
              c.vendorNamed ? vendorSettings : "trust_store=" + dir.path() + "trust.pem\n");
    settings::Reload();
    const std::string folder = ToSlashes(config.DownloadFolder());
    DeleteTree(folder, kDeleteAll);
    DeleteTree(ToSlashes(config.UnpackFolder()), kDeleteAll);
    server.SetFile("/pkg.zip.p7s", c.signature.empty() ? SignedBytes(c.package) : c.signature);
    Publish("/base/50_12034_12035.cfg", "/pkg.zip", c.package, server.Url("/pkg.zip.p7s"),
            c.cfgRelease);
    CUpdateManager manager(config);
    manager.PrepareUpgrade();
    manager.AddSkipFile("Skip.DLL");
    manager.AddSkipFile("Plugins/Foo.DLL");
    manager.DownloadIncrement();
    const bool ok = std::string(c.result) == "no_error";
    if (manager.GetState() == CUpdateManager::kSucceeded) {
      EXPECT_EQ(manager.ApplyIncrement(), ok);
    }
    EXPECT_EQ(config.upgradeRecord.result, c.result) << config.upgradeRecord.lastErrorText;
    EXPECT_EQ(ReadFile(product + "a.dll"), "old a");
    EXPECT_EQ(FileExists(ToSlashes(config.UnpackFolder()) + "a.dll"), ok);
  }
}

}  // namespace

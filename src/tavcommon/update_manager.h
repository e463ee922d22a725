#pragma once
// The update of one product: download its full installer and run it silently, or download its
// incremental package, unpack it and patch the product's files into the unpack folder, leaving
// the list of files to copy in the product's run configuration for the post-update program.
// Outcomes go into the run configuration's UpgradeRecord.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tavcommon/release_binding.h"
#include "tavcommon/run_config.h"
#include "tavcommon/update_manifest.h"

class IDownloadProxy;

class CUpdateManager {
 public:
  enum State { kIdle = 0, kRunning = 1, kSucceeded = 2, kFailed = 3 };
  enum UpgradeType { kFullInstaller = 0, kIncremental = 1, kUndecided = 3 };
  enum CfgKind { kInstallerCfg = 0, kPackageCfg = 1 };

  // `runConfig` outlives the manager.
  explicit CUpdateManager(RunConfig& runConfig);
  ~CUpdateManager();
  CUpdateManager(const CUpdateManager&) = delete;
  CUpdateManager& operator=(const CUpdateManager&) = delete;

  void AddSkipFile(const std::string& name);
  // Chooses the upgrade type hint and prepares the manifest holder.
  void PrepareUpgrade();

  // Download the installer or the package; the outcome is in GetState().
  void DownloadSetup();
  bool DownloadIncrement();  // always true

  // Run the downloaded installer after its signature has been verified. True only when it ran
  // and exited with 0; otherwise the UpgradeRecord says "error_run_setup" with the reason and,
  // when it ran, its exit code (128 + signal when it was killed).
  bool RunSetupVerySilent();
  bool RunSetupSilentAndLaunch();

  // Verifies the package's signature (<package>.p7s beside it; the vendor must be named in
  // trusted_signers; result "error_signature" when it does not hold, before anything is
  // unpacked), unpacks the package, loads its manifest and checks that it names this product,
  // its installed version and the offered one ("error_signature" otherwise, before any patch),
  // selects the files and patches them into the unpack folder. The package and its signature
  // then move into the unpack folder's postupdate::kPackageFolderName folder, which the run
  // configuration's `package` names for the post-update program.
  bool ApplyIncrement();

  // The engine of the latest download; any thread may ask while a download runs.
  IDownloadProxy* GetDownloadProxy() const { return m_pDownloadProxy; }
  int GetState() const { return m_nState; }
  int GetUpgradeType() const { return m_nUpgradeType; }
  void OnPatchProgress(int index, int count);
  int PatchIndex() const { return m_nPatchIndex; }
  int PatchCount() const { return m_nPatchCount; }

  std::string GetSetupFileName() const;
  std::string GetPackageFileName() const;
  static std::string GetCfgFileName(int kind);
  std::string PackageCfgUrl() const;
  // app_path, or the updater's own folder when it is empty.
  std::string ApplicationFolder() const;
  // The release this update must install: the product (client_type), its installed version
  // (current_version; none when app_path is empty, a product not installed yet) and the offered
  // one (the last-run current version). Every signed file of the update must name it.
  ReleaseTarget Release() const;

 private:
  void Download(const std::string& targetName, const std::string& cfgUrl, int cfgKind);
  void ReportDownloadOutcome();
  bool RunSetup(const char* switches);

  RunConfig& m_pRunConfig;
  std::unique_ptr<UpdateManifest> m_pManifest;
  std::vector<std::string> m_vecSkipFiles;
  int m_nUpgradeType = kUndecided;
  std::atomic<int> m_nState{kIdle};
  // A download of the same kind (installer or package) reuses the engine of the last one; the
  // other kind gets an engine of its own (the full installer after a failed package). Engines
  // stay until the manager goes, as the GUI thread may still be reading an earlier one.
  std::vector<std::unique_ptr<IDownloadProxy>> m_vecDownloadProxies;
  std::atomic<IDownloadProxy*> m_pDownloadProxy{nullptr};
  int m_nDownloadProxyKind = kInstallerCfg;
  std::atomic<int> m_nPatchIndex{0};
  std::atomic<int> m_nPatchCount{0};
};

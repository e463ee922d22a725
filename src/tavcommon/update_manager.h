#pragma once
// The update of one product: download its full installer and run it silently, or download its
// incremental package, unpack it and patch the product's files into the unpack folder, leaving
// the list of files to copy in the product's run configuration for the post-update program.
// Outcomes go into the run configuration's UpgradeRecord.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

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

  // Run the downloaded installer after its signature has been verified.
  bool RunSetupVerySilent();
  bool RunSetupSilentAndLaunch();

  // Unpacks the package, loads its manifest, selects the files and patches them into the
  // unpack folder.
  bool ApplyIncrement();

  // Null until the first download starts; safe to call from any thread.
  IDownloadProxy* GetDownloadProxy() const { return m_pPublishedProxy.load(); }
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

 private:
  void Download(const std::string& targetName, const std::string& cfgUrl, int cfgKind);
  void ReportDownloadOutcome();
  bool RunSetup(const char* switches);

  RunConfig& m_pRunConfig;
  std::unique_ptr<UpdateManifest> m_pManifest;
  std::vector<std::string> m_vecSkipFiles;
  int m_nUpgradeType = kUndecided;
  std::atomic<int> m_nState{kIdle};
  std::unique_ptr<IDownloadProxy> m_pDownloadProxy;  // owner; the worker thread's
  std::atomic<IDownloadProxy*> m_pPublishedProxy{nullptr};  // what other threads read
  std::atomic<int> m_nPatchIndex{0};
  std::atomic<int> m_nPatchCount{0};
};

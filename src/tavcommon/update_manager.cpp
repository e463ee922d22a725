#include "tavcommon/update_manager.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "tavcommon/document_limits.h"
#include "tavcommon/download_proxy.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/memzip.h"
#include "tavcommon/platform/code_signature.h"
#include "tavcommon/platform/file_system.h"
#include "tavcommon/platform/process.h"
#include "tavcommon/post_update_protocol.h"

namespace {

const char kVerySilentSwitches[] = "/very_silent /desktop /NOCLOSEAPPLICATIONS";
const char kSilentLaunchSwitches[] = "/silent /runapp /NOCLOSEAPPLICATIONS";
const char kManifestName[] = "update.xml";
const char kResultSignature[] = "error_signature";
const char kRunSetupFailed[] = "error_run_setup";

// An attribute's text, or null when the attribute was absent.
const char* Nullable(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

std::string SpacesToUnderscores(std::string text) {
  std::replace(text.begin(), text.end(), ' ', '_');
  return text;
}

}  // namespace

CUpdateManager::CUpdateManager(RunConfig& runConfig) : m_pRunConfig(runConfig) {}

CUpdateManager::~CUpdateManager() = default;

// Has an effect only before ApplyIncrement, which hands the list to SelectManifestNodes.
void CUpdateManager::AddSkipFile(const std::string& name) { m_vecSkipFiles.push_back(name); }

void CUpdateManager::PrepareUpgrade() {
  if (m_pRunConfig.force_newsetup) {
    m_nUpgradeType = kFullInstaller;
    LogPrintf("Force download setup.exe file.\n");
  } else {
    m_pManifest = std::make_unique<UpdateManifest>();
    TiXmlDocument cfg;
    const std::string path =
        NativePath(m_pRunConfig.DownloadFolder() + GetCfgFileName(kPackageCfg));
    std::string text;
    std::string refused;
    bool parsed = false;
    if (ReadDocumentFile(DocumentKind::kDownloadConfig, path, text, &refused)) {
      cfg.Parse(text.c_str());
      parsed = !cfg.Error();
    } else if (!refused.empty()) {
      LogPrintf("Download configuration refused: %s\n", refused.c_str());
    }
    if (parsed) {
      m_nUpgradeType = kIncremental;
      LogPrintf("Download incremental files.\n");
    } else {
      m_nUpgradeType = kFullInstaller;
      LogPrintf("Download setup.exe file, Load configure failed!\n");
    }
  }
  m_nState = kIdle;
}

// A product_name of "My App" gives "My_App_x64_setup.exe". DownloadSetup and RunSetup both use
// this name, which is how the second finds the file of the first.
std::string CUpdateManager::GetSetupFileName() const {
  if (m_pRunConfig.product_name.empty()) return "Quarlo_setup.exe";
  return SpacesToUnderscores(m_pRunConfig.product_name) + "_x64_setup.exe";
}

std::string CUpdateManager::GetPackageFileName() const {
  if (m_pRunConfig.product_name.empty()) return "update.zip";
  return SpacesToUnderscores(m_pRunConfig.product_name) + "_x64_update.zip";
}

std::string CUpdateManager::GetCfgFileName(int kind) {
  return kind == kInstallerCfg ? "setup_x64.cfg" : "update_x64.cfg";
}

// The parts are joined without a separator, so incrementalBaseUrl has to bring its own trailing
// slash.
std::string CUpdateManager::PackageCfgUrl() const {
  return m_pRunConfig.incrementalBaseUrl + m_pRunConfig.IncrementalPackageName() + ".cfg";
}

ReleaseTarget CUpdateManager::Release() const {
  ReleaseTarget target;
  target.client = m_pRunConfig.client_type;
  if (!m_pRunConfig.app_path.empty()) target.installedVersion = m_pRunConfig.current_version;
  target.offeredVersion = m_pRunConfig.last_current_version;
  return target;
}

std::string CUpdateManager::ApplicationFolder() const {
  return m_pRunConfig.app_path.empty() ? GetModuleFolder() : m_pRunConfig.app_path;
}

void CUpdateManager::Download(const std::string& targetName, const std::string& cfgUrl,
                              int cfgKind) {
  m_nState = kRunning;
  // Never a step back, whatever the update information says: nothing is fetched for a version
  // that is not newer than the installed one.
  std::string reason;
  const ReleaseTarget release = Release();
  if (!IsStepForward(release, &reason)) {
    LogPrintf("Download refused: %s\n", reason.c_str());
    UpgradeRecord& record = m_pRunConfig.upgradeRecord;
    record.result = kResultSignature;
    record.lastErrorCode = 0;
    record.lastErrorText = reason;
    record.transferErrorCode = 0;
    m_nState = kFailed;
    return;
  }
  if (!m_pDownloadProxy || m_nDownloadProxyKind != cfgKind) {
    DownloadTaskParams task;
    task.strDownloadFolder = m_pRunConfig.DownloadFolder();
    task.strTargetFileName = targetName;
    task.strCfgUrl = cfgUrl;
    task.strCfgFileName = GetCfgFileName(cfgKind);
    task.release = release;
    std::unique_ptr<IDownloadProxy> engine = CreateDownloadProxy(kDownloadProxyMulti, task);
    if (engine) {
      m_pDownloadProxy = engine.get();
      m_nDownloadProxyKind = cfgKind;
      m_vecDownloadProxies.push_back(std::move(engine));
    }
  }
  IDownloadProxy* engine = m_pDownloadProxy;
  if (!engine || m_nDownloadProxyKind != cfgKind) {
    m_nState = kFailed;
    return;
  }
  engine->Download();
  m_nState = engine->IsSucceeded() ? kSucceeded : kFailed;
  ReportDownloadOutcome();
}

void CUpdateManager::ReportDownloadOutcome() {
  UpgradeRecord& record = m_pRunConfig.upgradeRecord;
  IDownloadProxy& proxy = *m_pDownloadProxy.load();
  record.result = "no_error";
  if (m_nState == kFailed) {
    switch (proxy.GetErrorKind()) {
      case kDownloadErrorCfgFetch:
        record.result = "error_download_cfg";
        break;
      case kDownloadErrorCfgIncomplete:
        record.result = "error_cfg_file";
        break;
      case kDownloadErrorCfgRefused:
        record.result = kResultSignature;
        break;
      default:
        record.result = "error_download";
        break;
    }
  }
  record.lastErrorCode = proxy.GetDownloaderError();
  record.lastErrorText = proxy.GetDownloaderErrorText();
  record.transferErrorCode = proxy.GetTransferError();
  if (proxy.GetErrorKind() == kDownloadErrorCfgRefused && m_nState == kFailed) {
    if (auto* multi = dynamic_cast<DownloadProxyMulti*>(&proxy)) {
      record.lastErrorText = multi->GetFailureText();
    }
  }
}

void CUpdateManager::DownloadSetup() {
  Download(GetSetupFileName(), m_pRunConfig.cfgDownloadUrl, kInstallerCfg);
}

bool CUpdateManager::DownloadIncrement() {
  Download(GetPackageFileName(), PackageCfgUrl(), kPackageCfg);
  return true;
}

bool CUpdateManager::RunSetup(const char* switches) {
  UpgradeRecord& record = m_pRunConfig.upgradeRecord;
  auto fail = [&record](int code, const std::string& text) {
    record.result = kRunSetupFailed;
    record.lastErrorCode = code;
    record.lastErrorText = text;
    return false;
  };
  const std::string folder = m_pRunConfig.DownloadFolder();
  const std::string installer = folder + GetSetupFileName();
  if (!FileExists(installer)) return fail(0, "the installer is missing");
  std::string reason;
  if (!VerifyCodeSignature(installer, SignedFile::kInstaller, &reason)) {
    LogPrintf("installer %s not started: %s\n", installer.c_str(), reason.c_str());
    fail(0, "the installer failed its signature check: " + reason);
    record.result = kResultSignature;
    return false;
  }
  // Stays -1 unless the installer ends by itself; a killed one reports 128 + the signal.
  int exitCode = -1;
  if (!RunAndWait(installer, switches, kShowNormal, kWaitForever, &exitCode)) {
    return fail(0, "the installer did not start");
  }
  if (exitCode != 0) {
    // The download stays, so that a retry runs the same installer without fetching it again.
    LogPrintf("installer %s failed, exit code %d\n", installer.c_str(), exitCode);
    return fail(exitCode, "the installer exited with code " + std::to_string(exitCode));
  }
  DeleteTree(folder, kDeleteAll);
  return true;
}

bool CUpdateManager::RunSetupVerySilent() { return RunSetup(kVerySilentSwitches); }

bool CUpdateManager::RunSetupSilentAndLaunch() { return RunSetup(kSilentLaunchSwitches); }

void CUpdateManager::OnPatchProgress(int index, int count) {
  m_nPatchIndex = index;
  m_nPatchCount = count;
}

bool CUpdateManager::ApplyIncrement() {
  UpgradeRecord& record = m_pRunConfig.upgradeRecord;
  record.result = "no_error";
  const std::string downloadFolder = m_pRunConfig.DownloadFolder();
  // The package's files end up in the product folder through a program that runs as root:
  // nothing of it is unpacked unless the vendor's signature holds.
  const std::string package = downloadFolder + GetPackageFileName();
  std::string reason;
  if (!VerifyCodeSignature(package, SignedFile::kPackage, &reason)) {
    LogPrintf("Error: package signature check failed: %s\n", reason.c_str());
    record.result = kResultSignature;
    record.lastErrorCode = 0;
    record.lastErrorText = "package signature: " + reason;
    return false;
  }
  if (!Memzip::UnzipToFolder(downloadFolder + GetPackageFileName(), downloadFolder)) {
    LogPrintf("Error: unzip patch failed\n");
    record.result = "error_unzip_patch";
    return false;
  }
  // A retry loads the manifest again into the same holder: its nodes are walked twice and
  // listed twice, which yields the same files; the post-update program copies a name once.
  if (!m_pManifest || !m_pManifest->Load(downloadFolder + kManifestName)) {
    LogPrintf("Error: load update.xml failed\n");
    record.result = "error_load_update_xml";
    return false;
  }
  // The signature says the vendor made the package; the manifest, inside the signed bytes,
  // says for which product and which step. Another product's package, or an older one, is
  // refused here, before any patch is applied.
  if (!CheckPackageRelease(Nullable(m_pManifest->strClient), Nullable(m_pManifest->strFrom),
                           Nullable(m_pManifest->strTo), Release(), &reason)) {
    LogPrintf("Error: the package does not fit this update: %s\n", reason.c_str());
    record.result = kResultSignature;
    record.lastErrorCode = 0;
    record.lastErrorText = "package release: " + reason;
    return false;
  }

  m_pRunConfig.file_names.clear();
  SelectManifestNodes(*m_pManifest, m_vecSkipFiles, [this](const ConfigNode& node) {
    m_pRunConfig.file_names.push_back(node.FullName);
    std::printf("source_file = %s, patch_file=%s\n", node.FullName.c_str(), node.PatchName.c_str());
  });
  m_pRunConfig.file_names.push_back(kManifestName);
  // The post-update program checks the staged files against the signed package itself: the
  // package and its signature move beside the staged files, where they stay until the copy.
  const std::string unpackFolder = m_pRunConfig.UnpackFolder();
  const std::string kept = unpackFolder + postupdate::kPackageFolderName + "\\";
  m_pRunConfig.package = NativePath(kept + GetPackageFileName());
  m_pRunConfig.Save();

  if (DirectoryExists(unpackFolder)) DeleteTree(unpackFolder, kDeleteAll);
  CreateFoldersAlongPath(unpackFolder);

  const bool applied =
      m_pManifest->ApplyAll(downloadFolder, unpackFolder, ApplicationFolder(),
                            [this](int index, int count) { OnPatchProgress(index, count); });
  if (!applied) {
    record.result = "error_patch_file";
    return false;
  }
  // A move now: one put off to the next start would be no use to this copy.
  if (!CreateFoldersAlongPath(kept) ||
      !MoveReplacing(NativePath(package), m_pRunConfig.package) ||
      !MoveReplacing(NativePath(SignatureFileOf(package)), SignatureFileOf(m_pRunConfig.package))) {
    LogPrintf("Error: cannot keep the package beside the staged files\n");
    record.result = "error_patch_file";
    record.lastErrorText = "the package could not be kept for the copy";
    return false;
  }
  return true;
}

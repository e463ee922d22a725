// postupdate HANDOVER_FILE,LOGGING
// postupdate --recover PRODUCT_FOLDER
//
// Copies the files an incremental update staged in the unpack folder into the product folder.
// The hand-over file is a run configuration naming the product folder (app_path), the working
// folder (update_temp_path, whose "unzipTemp/" holds the staged files) and the names to copy
// (file_names; a name ending in a separator is a folder tree). The copy is all or nothing
// (file_transaction.h). The second form only finishes or undoes an interrupted copy.
//
// The program runs as root and trusts nothing it is handed: the product folder must be the
// InstallPath of a product in the registry, which it reads itself through the settings (when
// started through pkexec, marked by PKEXEC_UID, only from "liveupdate.ini" beside itself, so
// the caller's environment cannot name another registry); no link below the staging or product
// folder is followed; names and folders with control characters are refused.
//
// Exit codes: tavcommon/post_update_protocol.h.

#include <cstdlib>
#include <string>
#include <vector>

#include "file_transaction.h"
#include "folder_handle.h"
#include "postupdate_log.h"
#include "product_registry.h"
#include "staged_tree.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/post_update_protocol.h"
#include "tavcommon/run_config.h"
#include "tavcommon/settings.h"
#include "text_escape.h"

namespace {

using namespace postupdate;

int Refuse(const std::string& reason) {
  PostLog("update refused: " + reason);
  return kRefused;
}

// The product folder, checked against the registry and opened without following a link.
int OpenProduct(const std::string& appPath, FolderHandle& product) {
  if (appPath.empty()) return Refuse("no product folder given");
  if (HasControlCharacter(appPath))
    return Refuse("control characters in the product folder " + appPath);
  if (!IsRegisteredProductFolder(appPath)) {
    return Refuse("not the folder of a registered product: " + appPath);
  }
  product = OpenFolderNoFollow(NormalizedFolder(appPath));
  if (!product.valid())
    return Refuse("the product folder cannot be opened or is a link: " + appPath);
  return kDone;
}

int RecoverOnly(const std::string& appPath) {
  FolderHandle product;
  if (const int code = OpenProduct(appPath, product); code != kDone) return code;
  FileTransaction transaction(product.get(), NormalizedFolder(appPath));
  std::string error;
  bool found = false;
  if (!transaction.Recover(error, &found)) {
    PostLog("cannot recover the interrupted update in " + appPath + ": " + error);
    return kNotRecovered;
  }
  PostLog(found ? "recovered " + appPath : "nothing to recover in " + appPath);
  return kDone;
}

int StopAfterRenamesSetting() {
  const std::string value = settings::Get(kTestStopAfterRenamesKey);
  return value.empty() ? 0 : std::atoi(value.c_str());
}

int Copy(const std::string& parameters) {
  const std::size_t comma = parameters.rfind(',');
  if (comma == std::string::npos || comma == 0) {
    PostLog("usage: postupdate HANDOVER_FILE,true|false | postupdate --recover PRODUCT_FOLDER");
    return kBadInput;
  }
  RunConfig handover(parameters.substr(0, comma));
  if (!handover.Load()) {
    PostLog("cannot read the hand-over file " + handover.configPath);
    return kBadInput;
  }
  const std::string work = NormalizedFolder(handover.update_temp_path);
  if (handover.app_path.empty() || work.empty()) {
    PostLog("app_path and update_temp_path must be set");
    return kBadInput;
  }
  if (HasControlCharacter(work)) return Refuse("control characters in the working folder " + work);
  if (work[0] != '/') return Refuse("the working folder is not an absolute path: " + work);
  if (parameters.substr(comma + 1) == "true") {
    std::string reason;
    if (!OpenPostUpdateLog(work, reason)) return Refuse("log not usable: " + reason);
  }

  FolderHandle product;
  if (const int code = OpenProduct(handover.app_path, product); code != kDone) return code;
  const std::string productLabel = NormalizedFolder(handover.app_path);
  PostLog("copy from " + work + "unzipTemp/ into " + productLabel);

  // Every name must stay inside both folders; one that does not stops the whole update.
  std::vector<std::string> names;
  for (const auto& listed : handover.file_names) {
    if (!IsContainedRelativePath(listed) || HasControlCharacter(listed)) {
      return Refuse("name " + listed);
    }
    names.push_back(ToSlashes(listed));
  }

  FolderHandle workFolder = OpenFolderNoFollow(work);
  FolderHandle staging;
  if (!workFolder.valid() ||
      OpenFolderBelow(workFolder.get(), "unzipTemp", staging) != WalkResult::kOpened) {
    return Refuse("the staging folder is missing or a link: " + work + "unzipTemp/");
  }
  std::vector<std::string> files;
  std::string refusal;
  if (!CollectStagedFiles(staging.get(), names, files, refusal)) return Refuse(refusal);

  FileTransaction transaction(product.get(), productLabel);
  std::string error;
  if (!transaction.Recover(error)) {
    PostLog("cannot recover the interrupted update in " + productLabel + ": " + error);
    return kNotRecovered;
  }
  transaction.StopAfterRenames(StopAfterRenamesSetting());
  if (!transaction.Run(staging.get(), files, error)) {
    if (transaction.Refused()) return Refuse(error);
    PostLog("update undone: " + error);
    return kCopyFailed;
  }
  PostLog(std::to_string(files.size()) + " files copied");
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  // Started through pkexec the caller's environment is not trusted to name the settings.
  if (std::getenv("PKEXEC_UID")) unsetenv("LIVEUPDATE_SETTINGS");

  if (argc >= 2 && std::string(argv[1]) == kRecoverSwitch) {
    if (argc != 3) {
      PostLog("usage: postupdate --recover PRODUCT_FOLDER");
      return kBadInput;
    }
    return RecoverOnly(argv[2]);
  }
  // The parameter text is "path,flag"; a path with spaces arrives in several arguments.
  std::string parameters;
  for (int i = 1; i < argc; ++i) parameters += (i > 1 ? " " : "") + std::string(argv[i]);
  return Copy(parameters);
}

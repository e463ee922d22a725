// postupdate HANDOVER_FILE,LOGGING
// postupdate --recover PRODUCT_FOLDER
//
// Copies the files an incremental update staged in the unpack folder into the product folder.
// The hand-over file is a run configuration naming the product folder (app_path), the working
// folder (update_temp_path, whose "unzipTemp/" holds the staged files) and the names to copy
// (file_names; a name ending in a separator is a folder tree). The copy is all or nothing
// (file_transaction.h). The second form only finishes or undoes an interrupted copy.
//
// The program runs as root and takes nothing from its caller but the hand-over file, in this
// order, before it writes anything (its log included):
// - the caller's process shaping is undone: umask, signals, parent-death signal (caller.h);
// - the settings: started through pkexec (PKEXEC_UID set; on Windows always) only
//   "liveupdate.ini" beside the program is read, and as root any settings file must be root's
//   alone (tavcommon/settings.h), so the caller cannot name another registry;
// - the product folder must be the InstallPath of a product in that registry, and is opened
//   without following links (product_registry.h);
// - the hand-over file, the working folder, the staging folder and everything staged must be
//   the calling user's and not writable by others (caller.h); no link below them is followed;
//   names and folders with control characters, and names the platform's file system would
//   read as another file (platform_names.h), are refused;
// - the staged files must be the vendor's: the hand-over file names the signed package they
//   came from (copy_config's "package", its signature beside it), which is verified in a copy
//   of root's own (signed_package.h). Its manifest must name the registered product and step
//   from the registry's installed version; every staged file must be in its content list, and
//   every listed file that a hand-over name covers must be staged. Each file's digest is
//   checked while it is copied (file_transaction.h): one that differs refuses the whole update.
//
// Exit codes: tavcommon/post_update_protocol.h.

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "caller.h"
#include "file_transaction.h"
#include "folder_entries.h"
#include "folder_handle.h"
#include "platform_names.h"
#include "postupdate_log.h"
#include "product_registry.h"
#include "root_folder.h"
#include "signed_package.h"
#include "staged_tree.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/platform/code_signature.h"
#include "tavcommon/platform/program_arguments.h"
#include "tavcommon/post_update_protocol.h"
#include "tavcommon/release_binding.h"
#include "tavcommon/run_config.h"
#include "tavcommon/settings.h"
#include "text_escape.h"

namespace {

using namespace postupdate;

int Refuse(const std::string& reason) {
  PostLog("update refused: " + reason);
  return kRefused;
}

// The product folder, checked against the registry and opened below root's folders only.
int OpenProduct(const std::string& appPath, FolderHandle& product,
                RegisteredProduct* registered = nullptr) {
  if (appPath.empty()) return Refuse("no product folder given");
  if (HasControlCharacter(appPath))
    return Refuse("control characters in the product folder " + appPath);
  if (const std::string refusal = settings::Refusal(); !refusal.empty()) return Refuse(refusal);
  if (!IsRegisteredProductFolder(appPath, registered)) {
    return Refuse("not the folder of a registered product: " + appPath);
  }
  std::string reason;
  product = OpenProductFolder(NormalizedFolder(appPath), reason);
  if (!product.valid()) return Refuse("the product folder is not safe to write: " + reason);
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

int NumberSetting(const char* key) {
  const std::string value = settings::Get(key);
  return value.empty() ? 0 : std::atoi(value.c_str());
}

// Opens `path` (a folder when `folder`) without following a link at its last component and
// checks that it is the caller's and not writable by others. `missing` tells a path that
// does not exist.
FolderHandle OpenCallersEntry(const std::string& path, bool folder, const OwnerId& caller,
                              std::string& reason, bool* missing = nullptr) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  FolderHandle entry = folder ? OpenFolderNoFollow(trimmed) : OpenFileNoFollow(trimmed);
  if (missing) *missing = !entry.valid() && errno == ENOENT;
  EntryStatus st;
  if (!entry.valid() || !StatusOf(entry.get(), st)) {
    reason = trimmed + " cannot be opened or is a link";
    return FolderHandle();
  }
  if ((!folder && (st.kind != EntryKind::kFile || st.links != 1)) || !IsCallersEntry(st, caller)) {
    reason = trimmed + " is not the calling user's (user " + OwnerText(caller) +
             "), or others may write it";
    return FolderHandle();
  }
  return entry;
}

// Whether the hand-over name `name` ("/" separators; a folder may end in "/") stands for the
// file `path`: the file itself or a file of the folder's tree.
bool Covers(std::string name, const std::string& path) {
  while (!name.empty() && name.back() == '/') name.pop_back();
  return path == name || (path.size() > name.size() && path.compare(0, name.size(), name) == 0 &&
                          path[name.size()] == '/');
}

// The signed package the staged files came from: verified in root's own copy, made for the
// registered product and its installed version, listing exactly the staged files.
int CheckPackage(const RunConfig& handover, const OwnerId& caller,
                 const RegisteredProduct& registered, const std::vector<std::string>& names,
                 const std::vector<std::string>& files, ContentDigests& digests) {
  const std::string package = ToSlashes(handover.package);
  if (package.empty()) return Refuse("the hand-over file names no signed package");
  if (HasControlCharacter(package) || !IsAbsolutePath(package))
    return Refuse("the package is not an absolute path without control characters: " + package);
  std::string reason;
  FolderHandle packageFile = OpenCallersEntry(package, false, caller, reason);
  if (!packageFile.valid()) return Refuse("the package " + reason);
  FolderHandle signatureFile = OpenCallersEntry(SignatureFileOf(package), false, caller, reason);
  if (!signatureFile.valid()) return Refuse("the package's signature " + reason);
  PackageRelease release;
  const std::string scratch = settings::Get(kScratchFolderKey);
  if (!ReadSignedPackage(packageFile.get(), signatureFile.get(), package,
                         scratch.empty() ? DefaultScratchBase() : scratch, digests, release,
                         reason)) {
    return Refuse(reason);
  }
  const ReleaseTarget target{registered.client, registered.installedVersion,
                             release.to.value_or("")};
  if (!CheckPackageRelease(release.client ? release.client->c_str() : nullptr,
                           release.from ? release.from->c_str() : nullptr,
                           release.to ? release.to->c_str() : nullptr, target, &reason)) {
    return Refuse("the package is not for this product and version: " + reason);
  }
  for (const auto& file : files) {
    if (!digests.count(file)) return Refuse("staged, but not in the signed package: " + file);
  }
  const std::set<std::string> staged(files.begin(), files.end());
  for (const auto& listed : digests) {
    for (const auto& name : names) {
      if (Covers(name, listed.first) && !staged.count(listed.first))
        return Refuse("in the signed package, but not staged: " + listed.first);
    }
  }
  return kDone;
}

int Copy(const std::string& parameters) {
  const std::size_t comma = parameters.rfind(',');
  if (comma == std::string::npos || comma == 0) {
    PostLog("usage: postupdate HANDOVER_FILE,true|false | postupdate --recover PRODUCT_FOLDER");
    return kBadInput;
  }
  OwnerId caller{};
  std::string reason;
  if (!CallingUser(caller, reason)) return Refuse(reason);

  // The hand-over file is read through its descriptor: what was checked is what is parsed.
  bool missing = false;
  FolderHandle handoverFile =
      OpenCallersEntry(parameters.substr(0, comma), false, caller, reason, &missing);
  if (!handoverFile.valid() && !missing) return Refuse("hand-over file: " + reason);
  RunConfig handover(PathThroughHandle(handoverFile, parameters.substr(0, comma)));
  if (missing || !handover.Load()) {
    PostLog("cannot read the hand-over file " + parameters.substr(0, comma));
    return kBadInput;
  }
  const std::string work = NormalizedFolder(handover.update_temp_path);
  if (handover.app_path.empty() || work.empty()) {
    PostLog("app_path and update_temp_path must be set");
    return kBadInput;
  }
  if (HasControlCharacter(work)) return Refuse("control characters in the working folder " + work);
  if (!IsAbsolutePath(work)) return Refuse("the working folder is not an absolute path: " + work);

  FolderHandle product;
  RegisteredProduct registered;
  if (const int code = OpenProduct(handover.app_path, product, &registered); code != kDone)
    return code;
  const std::string productLabel = NormalizedFolder(handover.app_path);

  // Every name must stay inside both folders; one that does not stops the whole update.
  std::vector<std::string> names;
  for (const auto& listed : handover.file_names) {
    if (!IsContainedRelativePath(listed) || HasControlCharacter(listed)) {
      return Refuse("name " + listed);
    }
    names.push_back(ToSlashes(listed));
  }

  FolderHandle workFolder = OpenCallersEntry(work, true, caller, reason);
  if (!workFolder.valid()) return Refuse("the working folder " + reason);
  FolderHandle staging;
  EntryStatus st;
  if (OpenFolderBelow(workFolder.get(), "unzipTemp", staging) != WalkResult::kOpened ||
      !StatusOf(staging.get(), st)) {
    return Refuse("the staging folder is missing or a link: " + work + "unzipTemp/");
  }
  if (!IsCallersEntry(st, caller))
    return Refuse("the staging folder is not the calling user's: " + work + "unzipTemp/");
  std::vector<std::string> files;
  std::string refusal;
  if (!CollectStagedFiles(staging.get(), caller, names, files, refusal)) return Refuse(refusal);

  // Everything is checked: from here on the log may be written.
  if (parameters.substr(comma + 1) == "true" &&
      !OpenPostUpdateLog(workFolder.get(), caller, reason)) {
    return Refuse("log not usable: " + reason);
  }
  ContentDigests digests;
  if (const int code = CheckPackage(handover, caller, registered, names, files, digests);
      code != kDone) {
    return code;
  }
  PostLog("copy from " + work + "unzipTemp/ into " + productLabel);

  FileTransaction transaction(product.get(), productLabel);
  std::string error;
  if (!transaction.Recover(error)) {
    PostLog("cannot recover the interrupted update in " + productLabel + ": " + error);
    return kNotRecovered;
  }
  transaction.StopAfterRenames(NumberSetting(kTestStopAfterRenamesKey));
  transaction.PauseAfterRenames(NumberSetting(kTestPauseAfterRenamesKey));
  switch (transaction.Run(staging.get(), caller, files, digests, error)) {
    case RunResult::kCopied:
      PostLog(std::to_string(files.size()) + " files copied");
      return kDone;
    case RunResult::kRefused:
      return Refuse(error);
    case RunResult::kUndone:
      PostLog("update undone: " + error);
      return kCopyFailed;
    case RunResult::kNotUndone:
      PostLog("update failed and could not be wholly undone; the journal stays: " + error);
      return kNotRecovered;
  }
  return kNotRecovered;
}

}  // namespace

int main(int argc, char** argv) {
  ShieldFromCaller();
  // The caller's environment is not trusted to name the settings.
  ForgetCallerSettings();

  const std::vector<std::string> args = ProgramArguments(argc, argv);
  if (args.size() >= 2 && args[1] == kRecoverSwitch) {
    if (args.size() != 3) {
      PostLog("usage: postupdate --recover PRODUCT_FOLDER");
      return kBadInput;
    }
    return RecoverOnly(args[2]);
  }
  // The parameter text is "path,flag"; a path with spaces arrives in several arguments.
  std::string parameters;
  for (std::size_t i = 1; i < args.size(); ++i) parameters += (i > 1 ? " " : "") + args[i];
  return Copy(parameters);
}

// Subcommands over the package formats: binary patches, update packages and their manifest.
// The updater's diagnostic log goes to stderr while they run.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "tavcommon/binary_patch.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/memzip.h"
#include "tavcommon/platform/file_system.h"
#include "tavcommon/update_manifest.h"
#include "tool_log.h"

namespace {

std::string WithSlash(const std::string& folder) {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder;
  return folder + "/";
}

int RunBspatch(const Arguments& args) {
  if (args.size() != 3) return Fail("bspatch takes OLD NEW PATCH");
  if (ApplyBinaryPatch(args[0], args[1], args[2]) != 0) {
    return Fail("bspatch: the patch could not be applied (reason on stdout)");
  }
  return 0;
}

int RunUnzip(const Arguments& args) {
  if (args.size() != 2) return Fail("unzip takes ARCHIVE DESTDIR");
  LogToStateFolder();  // the archive reader's lines go to the tool's log, not the terminal
  // Created before the unpacking starts, and shown only if it fails.
  const LogExcerpt excerpt;
  if (!Memzip::UnzipToFolder(args[0], args[1])) {
    excerpt.ShowOnStderr();
    return Fail("unzip: cannot unpack " + args[0] + " (the reasons are shown above)");
  }
  return 0;
}

int RunMd5(const Arguments& args) {
  if (args.size() != 1) return Fail("md5 takes FILE");
  std::string digest;
  if (!ComputeFileMd5(args[0], digest)) return Fail("md5: cannot read " + args[0]);
  std::printf("%s\n", digest.c_str());
  return 0;
}

// A private temporary folder (ending in "/") that is removed with its content at the end.
class PrivateFolder {
 public:
  PrivateFolder() : m_path(MakeTemporaryFolder("liveupdate-")) {}
  ~PrivateFolder() {
    if (!m_path.empty()) DeleteTree(m_path, kDeleteAll);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// Sends stdout to stderr while it lives, so that the names list stays alone on stdout.
class StdoutToStderr {
 public:
  // The flush must come before the descriptor is switched, or text already buffered for stdout
  // would come out on stderr. If dup fails, nothing is redirected.
  StdoutToStderr() : m_saved((std::fflush(stdout), dup(STDOUT_FILENO))) {
    if (m_saved >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
  }
  ~StdoutToStderr() {
    // Text printed meanwhile must leave the buffer while the descriptor still points to stderr;
    // flushed later, it would mix with the names list.
    std::fflush(stdout);
    if (m_saved < 0) return;
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
  }
  StdoutToStderr(const StdoutToStderr&) = delete;
  StdoutToStderr& operator=(const StdoutToStderr&) = delete;

 private:
  int m_saved;
};

int RunApplyPackage(const Arguments& args) {
  if (args.size() < 3) return Fail("apply-package takes PACKAGE APPDIR OUTDIR [--skip NAME]...");
  std::vector<std::string> skipFiles;
  for (std::size_t i = 3; i < args.size(); i += 2) {
    if (args[i] != "--skip" || i + 1 >= args.size()) return Fail("apply-package: expected --skip NAME");
    skipFiles.push_back(args[i + 1]);
  }
  const std::string outputFolder = WithSlash(args[2]);
  // The engine's lines (the reason a manifest is refused, ...) go to stderr; by default they
  // would go to the debugger, which on Windows a terminal never shows.
  LogSink::Instance().SetOutputMode(LOG_TO_CONSOLE);
  LogEnable(true);

  PrivateFolder unpackFolder;
  if (unpackFolder.path().empty()) return Fail("apply-package: cannot create a temporary folder");
  std::vector<std::string> names;
  {
    StdoutToStderr quiet;
    if (!Memzip::UnzipToFolder(args[0], unpackFolder.path())) {
      return Fail("apply-package: error_unzip_patch (the package cannot be unpacked)");
    }
    UpdateManifest manifest;
    if (!manifest.Load(unpackFolder.path() + "update.xml")) {
      return Fail("apply-package: error_load_update_xml (update.xml cannot be loaded)");
    }
    SelectManifestNodes(manifest, skipFiles,
                        [&](const ConfigNode& node) { names.push_back(node.FullName); });
    names.push_back("update.xml");
    CreateFoldersAlongPath(outputFolder);
    if (!manifest.ApplyAll(unpackFolder.path(), outputFolder, WithSlash(args[1]), nullptr)) {
      return Fail("apply-package: error_patch_file (the patch walk failed)");
    }
  }
  for (const auto& name : names) std::printf("%s\n", name.c_str());
  return 0;
}

// These objects register their commands from their constructors, before main runs. Nothing refers
// to them by name, so a linker may drop this code if it is put into a static library.
const CommandRegistration kBspatch{"bspatch", "OLD NEW PATCH  apply a binary patch", &RunBspatch};
const CommandRegistration kUnzip{
    "unzip", "ARCHIVE DESTDIR  unpack an update package the way the updater does", &RunUnzip};
const CommandRegistration kMd5{"md5", "FILE  print the digest as the manifest writes it",
                               &RunMd5};
const CommandRegistration kApplyPackage{
    "apply-package",
    "PACKAGE APPDIR OUTDIR [--skip NAME]...  unpack, load update.xml, select, patch into "
    "OUTDIR; prints the names the post-update program must copy",
    &RunApplyPackage};

}  // namespace

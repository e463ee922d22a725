#include "package_builder.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>

#include "download_config_writer.h"
#include "publisher/patch_builder.h"
#include "tavcommon/binary_patch.h"
#include "tavcommon/code_signing.h"
#include "tavcommon/content_list.h"
#include "tavcommon/document_limits.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/sha256_stream.h"
#include "tavcommon/update_manifest.h"
#include "zip_writer.h"

namespace {

// Limits of the readers: sizes are 32-bit in ZIP records, patch integers and the download
// configuration. (Paths follow the reader's own rule, CheckPackagePath.)
constexpr std::size_t kMaxFlatStem = 180;
constexpr std::uint64_t kMaxZipSize = 0xffffffffULL;

enum class Kind { File, Folder, Other };
struct DirEntry {
  Kind kind;
  std::uint64_t size;
};

std::string WithSlash(const std::string& folder) {
  return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

// The entries of a folder by name (byte order); links are reported as Other, never followed.
std::map<std::string, DirEntry> ListFolder(const std::string& folder) {
  // The map sorts the names, so the package has the same order whatever order readdir gives.
  // `folder` must end in "/" because names are appended directly. A folder that cannot be opened
  // looks like an empty one.
  std::map<std::string, DirEntry> entries;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return entries;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (lstat((folder + name).c_str(), &st) != 0) continue;
    const Kind kind = S_ISDIR(st.st_mode)   ? Kind::Folder
                      : S_ISREG(st.st_mode) ? Kind::File
                                            : Kind::Other;
    entries[name] = {kind, static_cast<std::uint64_t>(st.st_size)};
  }
  closedir(dir);
  return entries;
}

// Compares in blocks of 1 MiB. A different block length or content ends the loop with false, and
// an empty block from both files ends it with true. A file that cannot be opened counts as
// different.
bool SameContent(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa && fb;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (same) {
    const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    same = na == nb && std::equal(ba.begin(), ba.begin() + na, bb.begin());
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

// Gives 0 when the file cannot be examined, the same as for an empty file.
std::uint64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::string Lower(std::string text) {
  // tolower is defined only for values of unsigned char and EOF, so the lambda takes its byte as
  // unsigned; a plain char may be negative.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// One patch or folder package to build. Package entries are file paths relative to the
// product folder.
struct Job {
  // True for a patch of one existing file, false for an archive holding new files.
  bool isPatch = false;
  // Relative to the product folder; the name of a new folder ends in "/".
  std::string fullName;
  std::string patchName;
  // Stays empty for a patch, whose files are found through fullName.
  std::vector<std::string> entries;
  // The digest of the new file, set when a patch is built; it stays empty for folder packages.
  std::string md5;
  std::uint64_t size = 0;
};

// One entry of the manifest tree. Only folders present in both versions have children; a new
// folder is a single node whose job holds all files below it.
struct Node {
  std::string fullName;
  int job = -1;  // -1: a plain folder with children
  std::vector<Node> children;
};

class Planner {
 public:
  Planner(const PackageRequest& request, PackageSummary& summary,
          std::vector<std::string>& problems)
      : m_old(WithSlash(request.oldDir)),
        m_new(WithSlash(request.newDir)),
        m_summary(summary),
        m_problems(problems) {
    m_flatNames.insert("update.xml");
    m_flatNames.insert(kContentListName);
  }

  // Walks one folder level in both versions and calls itself for folders that exist in both.
  // `relative` is empty for the top and otherwise ends in "/". A problem does not stop the walk,
  // so one run reports as many as it can find.
  std::vector<Node> Walk(const std::string& relative) {
    std::vector<Node> nodes;
    const auto oldEntries = ListFolder(m_old + relative);
    const auto newEntries = ListFolder(m_new + relative);
    for (const auto& [name, entry] : newEntries) {
      const std::string path = relative + name;
      const auto old = oldEntries.find(name);
      const bool oldFile = old != oldEntries.end() && old->second.kind == Kind::File;
      const bool oldFolder = old != oldEntries.end() && old->second.kind == Kind::Folder;
      if (entry.kind == Kind::Other) {
        Problem(path + ": not a regular file or folder (links and devices cannot be delivered)");
      } else if (entry.kind == Kind::Folder && oldFolder) {
        Node node{path + "/", -1, Walk(path + "/")};
        // A folder without differences below it is left out of the manifest.
        if (!node.children.empty()) nodes.push_back(std::move(node));
      } else if (entry.kind == Kind::Folder && oldFile) {
        Problem(path + ": a file of the old version becomes a folder, which a package cannot do");
      } else if (entry.kind == Kind::Folder) {
        AddNewFolder(path + "/", nodes);
      } else if (oldFolder) {
        Problem(path + ": a folder of the old version becomes a file, which a package cannot do");
      } else if (oldFile) {
        // fullSize adds up the files of the new version, including the unchanged ones that are not
        // delivered.
        m_summary.fullSize += entry.size;
        // The sizes are compared first, which saves reading two files that must differ.
        if (old->second.size == entry.size && SameContent(m_old + path, m_new + path)) {
          ++m_summary.unchanged;
        } else if (CheckName(path) && CheckUtf8(path)) {
          ++m_summary.changed;
          // A changed file that is now empty also comes here; the rule against empty files below
          // concerns new ones only.
          nodes.push_back(AddJob(true, path, {}));
        }
      } else {
        m_summary.fullSize += entry.size;
        if (entry.size == 0) {
          Problem(path +
                  ": a new empty file cannot be delivered (the unpacker drops entries "
                  "without data); give it content or ship the full installer");
        } else if (CheckName(path) && CheckPath(path)) {
          ++m_summary.added;
          // A single new file travels as an archive with one entry, under its own path.
          nodes.push_back(AddJob(false, path, {path}));
        }
      }
    }
    // Files missing from the new version are only counted: they get no node and no job, so the
    // package does not mention them.
    for (const auto& [name, entry] : oldEntries) {
      if (!newEntries.count(name)) m_summary.removed += CountFiles(m_old + relative + name, entry);
    }
    return nodes;
  }

  std::vector<Job>& jobs() { return m_jobs; }

 private:
  void Problem(const std::string& text) { m_problems.push_back(text); }

  bool CheckName(const std::string& path) {
    // Taking the byte as unsigned matters: as a signed char, the bytes of a non-ASCII name would
    // be negative and pass for control characters. The slash is allowed because whole paths are
    // checked.
    const bool bad = std::any_of(path.begin(), path.end(), [](unsigned char c) {
      return c < 0x20 || c == 0x7f || c == '\\' || c == ';';
    });
    if (bad) {
      Problem(path +
              ": the name holds \"\\\", \";\" or a control character, which the updater "
              "cannot carry");
    }
    return !bad;
  }

  // A name goes into update.xml, whose reader refuses broken UTF-8.
  bool CheckUtf8(const std::string& path) {
    if (HasWholeUtf8Sequences(path)) return true;
    Problem(path +
            ": the updater would refuse it (a name that is not UTF-8, which breaks "
            "update.xml)");
    return false;
  }

  // The reader's rule for the paths a folder package delivers.
  bool CheckPath(const std::string& path) {
    if (!CheckUtf8(path)) return false;
    std::string reason;
    if (CheckPackagePath(path, &reason)) return true;
    Problem(path + ": the updater would refuse it (" + reason + ")");
    return false;
  }

  // Counts 1 for anything that is not a folder and sums up a folder's content, so a removed folder
  // with two files counts 2 and an empty one 0.
  int CountFiles(const std::string& path, const DirEntry& entry) {
    if (entry.kind != Kind::Folder) return 1;
    int count = 0;
    for (const auto& [name, child] : ListFolder(path + "/"))
      count += CountFiles(path + "/" + name, child);
    return count;
  }

  // Collects the files below a new folder; every file must have data and every folder a file.
  bool CollectNewFiles(const std::string& folder, std::vector<std::string>& files) {
    bool ok = true;
    bool any = false;
    for (const auto& [name, entry] : ListFolder(m_new + folder)) {
      const std::string path = folder + name;
      if (entry.kind == Kind::Other) {
        Problem(path + ": not a regular file or folder (links and devices cannot be delivered)");
        ok = false;
      } else if (entry.kind == Kind::Folder) {
        // The call stands to the left of && so that it runs even after an earlier problem, and its
        // own problems are reported too. The two checks below use the same order.
        ok = CollectNewFiles(path + "/", files) && ok;
        // A subfolder counts as content even if it turns out empty, because the recursive call has
        // already reported that.
        any = true;
      } else if (entry.size == 0) {
        Problem(path +
                ": a new empty file cannot be delivered (the unpacker drops entries "
                "without data); give it content or ship the full installer");
        ok = false;
      } else {
        ok = CheckName(path) && ok;
        ok = CheckPath(path) && ok;
        m_summary.fullSize += entry.size;
        files.push_back(path);
        any = true;
      }
    }
    if (!any) {
      Problem(folder +
              ": a new empty folder cannot be delivered (folders are created only for "
              "the files they hold)");
    }
    return ok && any;
  }

  void AddNewFolder(const std::string& folder, std::vector<Node>& nodes) {
    std::vector<std::string> files;
    // On a problem no job is added, but the problem recorded makes MakePackage stop after the
    // walk.
    if (!CheckName(folder) || !CollectNewFiles(folder, files)) return;
    ++m_summary.addedFolders;
    m_summary.added += static_cast<int>(files.size());
    nodes.push_back(AddJob(false, folder, files));
  }

  Node AddJob(bool isPatch, const std::string& fullName, std::vector<std::string> entries) {
    Job job;
    job.isPatch = isPatch;
    job.fullName = fullName;
    // The name is fixed at planning time, so it depends on the order of the walk: the first job to
    // ask gets the plain name.
    job.patchName = FlatName(fullName, isPatch ? ".patch" : ".uppkg");
    job.entries = std::move(entries);
    m_jobs.push_back(std::move(job));
    // The node stores an index, not a pointer, because the job vector moves its elements as it
    // grows. Jobs must not be reordered or erased afterwards.
    return Node{fullName, static_cast<int>(m_jobs.size() - 1), {}};
  }

  // "a/b/c.dll" gives "a_b_c.dll.patch"; a name already taken (compared without case) gets
  // "~2", "~3"... before its extension.
  std::string FlatName(std::string path, const std::string& extension) {
    if (!path.empty() && path.back() == '/') path.pop_back();
    std::replace(path.begin(), path.end(), '/', '_');
    if (path.size() > kMaxFlatStem) path.erase(0, path.size() - kMaxFlatStem);
    std::string name = path + extension;
    // insert reports false when the name is taken. If "a/b.txt" and "a_b.txt" are both new, the
    // first gets "a_b.txt.uppkg" and the second finds it in use and becomes "a_b.txt~2.uppkg". The
    // set holds lower-case names while the returned one keeps its case.
    for (int n = 2; !m_flatNames.insert(Lower(name)).second; ++n) {
      name = path + "~" + std::to_string(n) + extension;
    }
    return name;
  }

  std::string m_old, m_new;
  PackageSummary& m_summary;
  std::vector<std::string>& m_problems;
  std::vector<Job> m_jobs;
  std::set<std::string> m_flatNames;
};

// Reads the digest and size of each job, so it must run after all jobs are built. A plain folder
// gets empty or zero values. PatchType is "1" only for a folder package.
void AddManifestNodes(TiXmlElement* parent, const std::vector<Node>& nodes,
                      const std::vector<Job>& jobs) {
  for (const Node& node : nodes) {
    const Job* job = node.job >= 0 ? &jobs[node.job] : nullptr;
    auto* element = new TiXmlElement("ConfigNode");
    element->SetAttribute("FullName", node.fullName.c_str());
    element->SetAttribute("MD5", job ? job->md5.c_str() : "");
    element->SetAttribute("PatchName", job ? job->patchName.c_str() : "");
    element->SetAttribute("PatchSize", job ? std::to_string(job->size).c_str() : "0");
    element->SetAttribute("PatchType", job && !job->isPatch ? "1" : "0");
    AddManifestNodes(element, node.children, jobs);
    parent->LinkEndChild(element);
  }
}

// The manifest names, inside the signed package, the product and the step it is for.
std::string ManifestText(const std::vector<Node>& nodes, const std::vector<Job>& jobs,
                         const PackageRequest& request) {
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  auto* config = new TiXmlElement("Config");
  config->SetAttribute("version", "1.0");
  config->SetAttribute("client", request.clientId.c_str());
  config->SetAttribute("from", request.fromVersion.c_str());
  config->SetAttribute("to", request.toVersion.c_str());
  AddManifestNodes(config, nodes, jobs);
  document.LinkEndChild(config);
  TiXmlPrinter printer;
  document.Accept(&printer);
  return printer.CStr();
}

// Builds a patch and proves it with the updater's own patcher before it is used.
bool BuildPatch(const std::string& oldDir, const std::string& newDir, const std::string& work,
                Job& job, std::string& reason) {
  const std::string oldFile = oldDir + job.fullName;
  const std::string newFile = newDir + job.fullName;
  const std::string patch = work + job.patchName;
  const std::string check = work + "check.tmp";
  if (!BuildBinaryPatchFile(oldFile, newFile, patch, &reason)) return false;
  // The patcher sums the rebuilt file's MD5 as it writes it: no second read of the result.
  std::string rebuilt;
  const bool same = ComputeFileMd5(newFile, job.md5) &&
                    ApplyBinaryPatch(oldFile, check, patch, &rebuilt) == 0 && rebuilt == job.md5;
  std::remove(check.c_str());
  if (!same) {
    reason = "the patch does not rebuild " + job.fullName + " exactly";
    return false;
  }
  job.size = FileSize(patch);
  return true;
}

bool BuildFolderPackage(const std::string& newDir, const std::string& work, Job& job,
                        std::string& reason) {
  ZipWriter zip;
  bool ok = zip.Create(work + job.patchName);
  // After a failure the remaining files are skipped, as `ok` is tested before AddFile.
  for (const auto& entry : job.entries) ok = ok && zip.AddFile(entry, newDir + entry, true);
  // Close stands first so that the archive is closed even when adding a file has failed. The size
  // is measured only afterwards.
  ok = zip.Close() && ok;
  job.size = FileSize(work + job.patchName);
  if (!ok) reason = zip.error();
  if (ok && job.size > kMaxZipSize) {
    reason = job.fullName + ": the folder package would reach 4 GiB, beyond the unpacker's limit";
    ok = false;
  }
  return ok;
}

// Changes unit at ten of the next one: 10239 gives "10239 bytes", 15000 gives "14.6 KiB" and
// 10485760 gives "10.0 MiB".
std::string HumanSize(std::uint64_t bytes) {
  char text[32];
  if (bytes < 10 * 1024) {
    std::snprintf(text, sizeof(text), "%llu bytes", static_cast<unsigned long long>(bytes));
  } else if (bytes < 10ULL * 1024 * 1024) {
    std::snprintf(text, sizeof(text), "%.1f KiB", bytes / 1024.0);
  } else {
    std::snprintf(text, sizeof(text), "%.1f MiB", bytes / 1048576.0);
  }
  return text;
}

// A private folder inside the output folder, so that finished files are renamed into place.
class WorkFolder {
 public:
  explicit WorkFolder(const std::string& outDir) {
    // `outDir` must already end in "/", or the folder would be created beside it. An empty path
    // after construction means that mkdtemp failed.
    std::string pattern = outDir + ".make-package-XXXXXX";
    if (mkdtemp(pattern.data())) m_path = pattern + "/";
  }
  ~WorkFolder() {
    // Runs on every return from MakePackage after its creation, so patches and a package that was
    // not published do not stay behind.
    if (!m_path.empty()) DeleteTree(m_path, kDeleteAll);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// The content list: every file the update produces, with the digest of its new version.
bool ContentList(const std::string& newDir, const std::vector<Job>& jobs, std::string& text,
                 std::string& reason) {
  ContentDigests digests;
  for (const Job& job : jobs) {
    for (const std::string& path :
         job.isPatch ? std::vector<std::string>{job.fullName} : job.entries) {
      if (!Sha256OfFile(newDir + path, digests[path])) {
        reason = "cannot read " + newDir + path;
        return false;
      }
    }
  }
  text = ContentListText(digests);
  ContentDigests read;
  if (!ParseContentList(text, read, &reason)) {
    reason =
        "the post-update program would refuse " + std::string(kContentListName) + ": " + reason;
    return false;
  }
  return true;
}

bool Publish(const PackageRequest& request, const std::string& work, const std::string& outDir,
             const std::vector<Node>& nodes, const std::vector<Job>& jobs, PackageSummary& summary,
             std::string& reason) {
  const std::string manifest = ManifestText(nodes, jobs, request);
  if (!CheckDocument(DocumentKind::kManifest, manifest, &reason)) {
    reason = "the updater would refuse update.xml: " + reason;
    return false;
  }
  std::string contentList;
  if (!ContentList(WithSlash(request.newDir), jobs, contentList, reason)) return false;
  ZipWriter zip;
  const std::string built = work + PackageFileName(request);
  bool ok = zip.Create(built) && zip.AddData("update.xml", manifest, true) &&
            zip.AddData(kContentListName, contentList, true);
  for (const Job& job : jobs) ok = ok && zip.AddFile(job.patchName, work + job.patchName, false);
  ok = zip.Close() && ok;
  if (!ok) {
    reason = zip.error();
    return false;
  }
  summary.packageSize = FileSize(built);
  if (summary.packageSize > kMaxZipSize) {
    reason = "the package would reach 4 GiB, beyond the unpacker's limit; ship the full installer";
    return false;
  }
  const bool sign = !request.keyPath.empty();
  if (sign && (!SignFileDetached(built, request.keyPath, request.certPath, &reason) ||
               !SignatureMatchesFile(built, &reason))) {
    return false;
  }
  summary.packagePath = outDir + PackageFileName(request);
  summary.cfgPath = outDir + PackageCfgFileName(request);
  if (std::rename(built.c_str(), summary.packagePath.c_str()) != 0 ||
      (sign &&
       std::rename((built + ".p7s").c_str(), (summary.packagePath + ".p7s").c_str()) != 0)) {
    reason = "cannot write " + summary.packagePath;
    return false;
  }
  if (sign) {
    summary.signaturePath = summary.packagePath + ".p7s";
  } else {
    std::remove((summary.packagePath + ".p7s").c_str());  // a signature of an earlier build
  }
  // The configuration comes last: it is what makes the package visible to the updater.
  DownloadConfigRequest cfg;
  cfg.targetPath = summary.packagePath;
  cfg.sources = request.sources;
  cfg.targetSigned = sign;
  cfg.client = request.clientId;
  cfg.version = request.toVersion;
  cfg.keyPath = request.keyPath;
  cfg.certPath = request.certPath;
  return WriteDownloadConfig(cfg, summary.cfgPath, reason);
}

}  // namespace

// With product name "My App" and versions 1.0 and 1.1 the result is
// "My_App_1.0_1.1_x64_update.zip"; without a product name, client id "c7" gives "c7_1.0_1.1.zip".
std::string PackageFileName(const PackageRequest& request) {
  const std::string versions = request.fromVersion + "_" + request.toVersion;
  if (request.productName.empty()) return request.clientId + "_" + versions + ".zip";
  std::string name = request.productName;
  std::replace(name.begin(), name.end(), ' ', '_');
  return name + "_" + versions + "_x64_update.zip";
}

// Uses the client id even when a product name is set, so the configuration and the package can
// have different stems.
std::string PackageCfgFileName(const PackageRequest& request) {
  return request.clientId + "_" + request.fromVersion + "_" + request.toVersion + ".cfg";
}

// `problems` must be empty on entry, because the function tests it for emptiness to see whether
// its own checks passed. `summary` is reset, but may be partly filled when false is returned.
bool MakePackage(const PackageRequest& request, PackageSummary& summary,
                 std::vector<std::string>& problems) {
  summary = PackageSummary();
  const std::string oldDir = WithSlash(request.oldDir);
  const std::string newDir = WithSlash(request.newDir);
  const std::string outDir = WithSlash(request.outDir);
  for (const auto& dir : {oldDir, newDir}) {
    if (!DirectoryExists(dir)) problems.push_back("no such folder: " + dir);
  }
  std::string reason;
  // WriteDownloadConfig makes the same check, but only at the very end; doing it here saves
  // building a whole package for a bad address.
  if (!CheckSourceUrls(request.sources, reason)) problems.push_back(reason);
  if (!problems.empty()) return false;

  Planner planner(request, summary, problems);
  const std::vector<Node> nodes = planner.Walk("");
  // Stops before the output folder is created, so a refused plan leaves nothing on disk.
  if (!problems.empty()) return false;
  if (nodes.empty()) {
    problems.push_back("the two versions hold the same files: there is nothing to package");
    return false;
  }

  if (!CreateFoldersAlongPath(outDir)) {
    problems.push_back("cannot create " + outDir);
    return false;
  }
  WorkFolder work(outDir);
  if (work.path().empty()) {
    problems.push_back("cannot create a work folder in " + outDir);
    return false;
  }
  // The loop works on the planner's own jobs by reference: the digests and sizes stored here are
  // what Publish later reads through the node indexes.
  for (Job& job : planner.jobs()) {
    const bool built = job.isPatch ? BuildPatch(oldDir, newDir, work.path(), job, reason)
                                   : BuildFolderPackage(newDir, work.path(), job, reason);
    if (!built) {
      problems.push_back(reason);
      return false;
    }
    if (job.isPatch) {
      std::printf("  patched   %s (%s)\n", job.fullName.c_str(), HumanSize(job.size).c_str());
    } else {
      std::printf("  packaged  %s (%zu file%s, %s)\n", job.fullName.c_str(), job.entries.size(),
                  job.entries.size() == 1 ? "" : "s", HumanSize(job.size).c_str());
    }
    // Shows each line as soon as its job is done, even when stdout is a pipe or a file.
    std::fflush(stdout);
  }
  if (!Publish(request, work.path(), outDir, nodes, planner.jobs(), summary, reason)) {
    problems.push_back(reason);
    return false;
  }
  return true;
}

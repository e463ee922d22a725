#include "tavcommon/update_manifest.h"

#include <tinyxml.h>

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <new>
#include <stdexcept>

#include "tavcommon/binary_patch.h"
#include "tavcommon/document_limits.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/memzip.h"
#include "tavcommon/platform/digest.h"
#include "tavcommon/platform/file_system.h"

namespace {

// Room to read a too-long entry name far enough to name it in the log.
constexpr std::size_t kPackageNameCapacity = 520;
constexpr std::size_t kMd5ChunkSize = 1 << 20;

// "PatchType" and "PatchSize": the leading decimal number (white space, sign, digits).
int LeadingNumber(const char* text) {
  errno = 0;
  // strtoll saturates at the 64-bit limits, so after the two range tests any length of digits fits
  // an int: "3000000000" gives INT_MAX, "12abc" gives 12, and text without a leading number gives
  // 0.
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// A missing attribute reads as empty text; a std::string must not be built from the null pointer
// that Attribute returns for it.
std::string AttributeText(const TiXmlElement* element, const char* name) {
  const char* value = element->Attribute(name);
  return value ? value : "";
}

void ReadNodes(const TiXmlElement* parent, ConfigNode* owner,
               std::vector<std::unique_ptr<ConfigNode>>& into) {
  for (const TiXmlElement* element = parent->FirstChildElement("ConfigNode"); element;
       element = element->NextSiblingElement("ConfigNode")) {
    auto node = std::make_unique<ConfigNode>();
    node->PatchName = AttributeText(element, "PatchName");
    node->MD5 = AttributeText(element, "MD5");
    node->FullName = AttributeText(element, "FullName");
    const char* type = element->Attribute("PatchType");
    // Missing or empty text must not reach LeadingNumber: it would give 0, the type of a binary
    // patch, whereas 2 makes ApplyNode do nothing.
    node->PatchType = type && *type ? LeadingNumber(type) : 2;
    const char* size = element->Attribute("PatchSize");
    node->PatchSize = size ? LeadingNumber(size) : 0;
    // The parent is a plain pointer that owns nothing. It stays valid while the vectors grow
    // because each node sits in its own heap allocation; top-level nodes get null.
    node->pParent = owner;
    ReadNodes(element, node.get(), node->vecChildren);
    into.push_back(std::move(node));
  }
}

std::string WithSeparator(const std::string& folder) {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder;
  return folder + "/";
}

// A manifest name that would lead out of its folder; it fails the node.
bool RefuseEscapingName(const std::string& name) {
  if (name.empty() || IsContainedRelativePath(name)) return false;
  LogPrintf("Update manifest: refused a name that leaves its folder: %s\n", name.c_str());
  return true;
}

// Unpacks a folder package into the output folder, creating the folders of its files. Entries
// without data are passed over. A missing or unreadable package, a package that fails the
// archive checks, an entry that cannot be read whole and sound, a name the path rule refuses
// and a file that cannot be written fail the node, with a log line that names it.
bool ExtractFolderPackage(const ConfigNode& node, const std::string& patchFolder,
                          const std::string& outputFolder) {
  const std::string package = WithSeparator(patchFolder) + node.PatchName;
  const std::string root = WithSeparator(outputFolder);
  Memzip zip{std::string()};
  if (!FileExists(package)) {
    LogPrintf("Update manifest: folder package %s is missing\n", node.PatchName.c_str());
    return false;
  }
  if (!zip.Open(package)) {
    LogPrintf("Update manifest: folder package %s cannot be opened\n", node.PatchName.c_str());
    return false;
  }
  std::string problem;
  if (!zip.CheckBeforeExtracting(root, &problem)) {
    LogPrintf("Update manifest: folder package %s refused: %s\n", node.PatchName.c_str(),
              problem.c_str());
    return false;
  }
  for (int i = 0; i < zip.GetEntryCount(); ++i) {
    const ZipEntry* entry = zip.GetEntry(i);
    if (entry->nUncompressedSize == 0) continue;
    char name[kPackageNameCapacity] = "";
    zip.GetEntryName(entry, name, sizeof(name));
    if (!CheckPackagePath(name, &problem)) {
      LogPrintf("Update manifest: folder package %s: %s\n", node.PatchName.c_str(),
                problem.c_str());
      return false;
    }
    const std::string path = root + name;
    CreateFoldersAlongPath(path);  // a folder that cannot be made fails the extraction below
    if (!zip.ExtractEntry(entry, path, &problem)) {
      LogPrintf("Update manifest: folder package %s: %s\n", node.PatchName.c_str(),
                problem.c_str());
      return false;
    }
  }
  return true;
}

// The check of a finished file's digest against the manifest's; a mismatch is logged.
bool DigestMatches(const std::string& path, const std::string& digest,
                   const std::string& expected) {
  if (digest == expected) return true;
  LogPrintf("The file's MD5 is inconsistent!, file=%s, md5=%s\n", path.c_str(), digest.c_str());
  return false;
}

// Sets bSelected through the tree by recursion. Only plain folders are descended into; children of
// an installable item are not visited and keep their flag as it was.
void SelectNodes(std::vector<std::unique_ptr<ConfigNode>>& nodes,
                 const std::vector<std::string>& skipFiles,
                 const std::function<void(const ConfigNode&)>& onSelected) {
  for (auto& node : nodes) {
    const std::string& name = node->FullName;
    const bool folderName = !name.empty() && (name.back() == '/' || name.back() == '\\');
    // A name ending in a separator is normally a folder, but with PatchType 1 and a PatchName it
    // is one unit: "bin/" of type 1 with "bin.zip" is matched against the skip names, while "bin/"
    // of type 0 leads on to its children.
    const bool installable = !folderName || (node->PatchType == 1 && !node->PatchName.empty());
    if (!installable) {
      node->bSelected = true;
      SelectNodes(node->vecChildren, skipFiles, onSelected);
      continue;
    }
    // The manifest name is lower-cased and trimmed but a skip name is only lower-cased, so skip
    // names have to come without surrounding blanks: " App.EXE " matches the skip name "App.exe".
    const std::string key = boost::algorithm::trim_copy(boost::algorithm::to_lower_copy(name));
    bool skipped = false;
    for (const auto& skip : skipFiles) {
      if (boost::algorithm::to_lower_copy(skip) == key) skipped = true;
    }
    node->bSelected = !skipped;
    if (!skipped && onSelected) onSelected(*node);
  }
}

}  // namespace

bool UpdateManifest::Load(const std::string& path) {
  std::string text;
  std::string refused;
  if (!ReadDocumentFile(DocumentKind::kManifest, NativePath(path), text, &refused)) {
    if (!refused.empty()) LogPrintf("Update manifest refused: %s\n", refused.c_str());
    return false;
  }
  TiXmlDocument document;
  document.Parse(text.c_str());
  const TiXmlElement* config = document.Error() ? nullptr : document.FirstChildElement("Config");
  if (!config) return false;
  if (const char* version = config->Attribute("version")) strVersion = version;
  const auto attribute = [config](const char* name) -> std::optional<std::string> {
    const char* value = config->Attribute(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  strClient = attribute("client");
  strFrom = attribute("from");
  strTo = attribute("to");
  ReadNodes(config, nullptr, vecNodes);
  return true;
}

bool UpdateManifest::ApplyAll(const std::string& patchFolder, const std::string& outputFolder,
                              const std::string& sourceFolder, const PatchProgress& progress) {
  const int count = static_cast<int>(vecNodes.size());
  int index = 0;
  try {
    std::locale::global(std::locale(""));
  } catch (const std::runtime_error&) {
    // The user's locale is not available here: the walk runs in the current one.
  }
  bool ok = true;
  for (const auto& node : vecNodes) {
    ++index;
    if (progress) progress(index, count);
    if (!node->bSelected) continue;
    LogPrintf("bspatch: Patching %s ....\n", node->FullName.c_str());
    if (!ApplyNode(*node, patchFolder, outputFolder, sourceFolder)) {
      LogPrintf("bspatch: Patching failed! source_file=%s, patch_file=%s\n", node->FullName.c_str(),
                node->PatchName.c_str());
      ok = false;
      break;
    }
  }
  std::setlocale(LC_ALL, "C");
  return ok;
}

bool UpdateManifest::ApplyNode(const ConfigNode& node, const std::string& patchFolder,
                               const std::string& outputFolder, const std::string& sourceFolder) {
  if (node.PatchType == 1) {
    if (RefuseEscapingName(node.PatchName)) return false;
    const bool extracted = ExtractFolderPackage(node, patchFolder, outputFolder);
    std::printf("Unzip : source_file=%s, dest_file=%s\n", node.PatchName.c_str(),
                node.FullName.c_str());
    std::fflush(stdout);
    return extracted;
  }
  if (node.PatchType != 0) return true;
  if (!node.vecChildren.empty()) {
    if (RefuseEscapingName(node.FullName)) return false;
    for (const auto& child : node.vecChildren) {
      if (child->bSelected && !ApplyNode(*child, patchFolder, outputFolder, sourceFolder)) {
        return false;
      }
    }
    return true;
  }

  const std::string parentName = node.pParent ? node.pParent->FullName : std::string();
  if (RefuseEscapingName(node.FullName) || RefuseEscapingName(node.PatchName) ||
      RefuseEscapingName(parentName)) {
    return false;
  }
  CreateFoldersAlongPath(outputFolder + parentName);
  const std::string source = ToBackslashes(sourceFolder + node.FullName);
  const std::string patch = ToBackslashes(patchFolder + node.PatchName);
  const std::string destination = ToBackslashes(outputFolder + node.FullName);
  std::printf("Bspatch : source_file=%s, dest_file=%s, patch_file=%s\n", source.c_str(),
              destination.c_str(), patch.c_str());
  std::fflush(stdout);
  std::string digest;  // summed while the file is written: no second read
  try {
    if (ApplyBinaryPatch(source, destination, patch, &digest) != 0) return false;
  } catch (const std::exception& e) {
    LogPrintf("bspatch exception: %s\n", e.what());
    return false;
  }
  return DigestMatches(destination, digest, node.MD5);
}

bool CheckPackagePath(const std::string& path, std::string* reason) {
  std::string why;
  if (path.empty()) {
    why = "an entry without a name";
  } else if (path.size() > kMaxPackagePath) {
    why = "a name longer than " + std::to_string(kMaxPackagePath) + " characters: " + path;
  } else if (!IsContainedRelativePath(path)) {
    why = "a name that leaves its folder: " + path;
  }
  if (why.empty()) return true;
  if (reason) *reason = why;
  return false;
}

bool ComputeFileMd5(const std::string& path, std::string& digest) {
  std::FILE* file = OpenStdioFile(NativePath(path), "rb");
  if (!file) return false;
  std::setvbuf(file, nullptr, _IONBF, 0);
  Digest context(DigestKind::kMd5);
  bool ok = context.ok();
  std::unique_ptr<unsigned char[]> chunk(ok ? new (std::nothrow) unsigned char[kMd5ChunkSize]
                                            : nullptr);
  ok = ok && chunk;
  while (ok) {
    const std::size_t got = std::fread(chunk.get(), 1, kMd5ChunkSize, file);
    if (got > 0) ok = context.Update(chunk.get(), got);
    if (got < kMd5ChunkSize) break;
  }
  ok = ok && !std::ferror(file);
  std::fclose(file);
  if (!ok) return false;
  digest = context.FinishHex();
  return !digest.empty();
}

bool UpdateManifest::VerifyMd5(const std::string& path, const std::string& expected) {
  std::string digest;
  if (!ComputeFileMd5(path, digest)) return false;
  return DigestMatches(path, digest, expected);
}

void SelectManifestNodes(UpdateManifest& manifest, const std::vector<std::string>& skipFiles,
                         const std::function<void(const ConfigNode&)>& onSelected) {
  SelectNodes(manifest.vecNodes, skipFiles, onSelected);
}

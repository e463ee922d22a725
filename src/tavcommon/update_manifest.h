#pragma once
// The update manifest ("update.xml" of an incremental package) and its patch walk. The walk
// reads installed files from a source folder and patches or packages from the patch folder,
// and writes every produced file into a separate output folder; it never writes into the
// product's folder.
//
// PatchType: 0 binary patch for a file (a plain folder when the node has children), 1 folder
// package to extract, anything else nothing to do.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ConfigNode {
  std::string FullName;   // relative to the product folder, "/" separators; folders end in "/"
  std::string PatchName;  // relative to the package root; empty when nothing is read
  std::string MD5;        // 32 lower-case hexadecimal digits of the finished file
  int PatchType = 2;
  int PatchSize = 0;
  ConfigNode* pParent = nullptr;
  std::vector<std::unique_ptr<ConfigNode>> vecChildren;
  bool bSelected = false;
};

// Called with (index, count) for every top-level node the walk reaches.
using PatchProgress = std::function<void(int index, int count)>;

class UpdateManifest {
 public:
  // Reads a manifest file, appending its nodes to those already held. False when the file
  // cannot be read or parsed, or has no top-level "Config".
  bool Load(const std::string& path);

  // Applies every selected top-level node in order; stops at the first failure. The folder
  // arguments end with a separator. The user's default locale is the global one during the walk.
  bool ApplyAll(const std::string& patchFolder, const std::string& outputFolder,
                const std::string& sourceFolder, const PatchProgress& progress);
  bool ApplyNode(const ConfigNode& node, const std::string& patchFolder,
                 const std::string& outputFolder, const std::string& sourceFolder);

  // True when the file's MD5 digest, in lower-case hexadecimal, equals `expected` exactly.
  static bool VerifyMd5(const std::string& path, const std::string& expected);

  std::string strVersion;
  // What the last loaded manifest names (its Config's client, from and to; absent when it
  // names nothing): the product and the versions the package moves between.
  std::optional<std::string> strClient, strFrom, strTo;
  std::vector<std::unique_ptr<ConfigNode>> vecNodes;
};

// Folder-package entry names: the reader takes names of at most this many characters.
constexpr std::size_t kMaxPackagePath = 255;

// The rule for a file path that a folder package delivers (an entry name, relative to the
// product folder), shared by the reader and the package builder: not empty, at most
// kMaxPackagePath characters, and staying inside its folder. False with the reason otherwise.
bool CheckPackagePath(const std::string& path, std::string* reason);

// The MD5 digest of a file as 32 lower-case hexadecimal digits; false when it cannot be read.
bool ComputeFileMd5(const std::string& path, std::string& digest);

// Marks the nodes to install. An installable item (a name not ending in a separator, or a
// folder package) is selected unless its lower-cased, trimmed FullName equals a lower-cased
// skip name; `onSelected` is called for each selected item. Folders are selected and their
// children visited, depth first in manifest order.
void SelectManifestNodes(UpdateManifest& manifest, const std::vector<std::string>& skipFiles,
                         const std::function<void(const ConfigNode&)>& onSelected);

#pragma once
// Builds an incremental update package from two versions of a product folder.
//
// Changed files become BSDIFF40 patches, new files and new folders become folder packages
// (".uppkg", ZIP, entry names relative to the product folder); unchanged files are left out.
// Every patch and folder package sits at the top level of the package under a flat name that is
// unique even on a case-insensitive file system, because the updater's unpacking creates no
// folders. The package is described by "update.xml", lists the digest of every file it
// produces in "update.sha256" (content_list.h), and is published with its download
// configuration "ID_FROM_TO.cfg" (and, when signed, "<package>.p7s").
//
// What the format cannot deliver stops the build before anything is written: a new empty file
// or folder (entries without data are dropped by the unpacker), a link or other special file,
// a file that becomes a folder or the reverse, names with "\", ";" or control characters, and
// sizes beyond the 32-bit limits of the readers. Removed files are reported but left in place
// on users' machines (the package cannot delete).

#include <cstdint>
#include <string>
#include <vector>

struct PackageRequest {
  std::string oldDir, newDir, outDir;           // folders, with or without a final "/"
  std::string clientId, fromVersion, toVersion;  // versions as digits only
  std::string productName;                      // optional: names the package file
  std::vector<std::string> sources;             // download addresses (see download_config_writer.h)
  std::string keyPath, certPath;                // both or neither: sign the package
};

struct PackageSummary {
  int changed = 0, added = 0, addedFolders = 0, unchanged = 0, removed = 0;
  std::uint64_t packageSize = 0, fullSize = 0;
  std::string packagePath, cfgPath, signaturePath;
};

// Package file name and configuration file name for a request.
std::string PackageFileName(const PackageRequest& request);
std::string PackageCfgFileName(const PackageRequest& request);

// Builds and publishes the package. Progress lines go to stdout. On failure nothing is
// published and `problems` holds one line per reason.
bool MakePackage(const PackageRequest& request, PackageSummary& summary,
                 std::vector<std::string>& problems);

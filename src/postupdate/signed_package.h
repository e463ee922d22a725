#pragma once
// The signed package the staged files came from, as the program takes it.
//
// The caller names the package; its bytes and its signature ("PACKAGE.p7s") are copied, from
// descriptors the caller's checks opened, into a RootFolder, and only that copy is read: first
// its signature is verified with the updater's own rule for packages (the vendor named by
// `trusted_signers` in root's settings; tavcommon/platform/code_signature.h), then the content
// list (tavcommon/content_list.h) and the manifest's release names are read out of it, each
// entry bounded by its own limit. Whatever the caller does to its files after the copy, the
// digests are the vendor's. The copy is removed before the function returns.

#include <optional>
#include <string>

#include "folder_handle.h"
#include "tavcommon/content_list.h"

// What the signed manifest says the package is for (absent when it says nothing).
struct PackageRelease {
  std::optional<std::string> client, from, to;
};

// `packageFd` and `signatureFd` are open for reading; `label` names the package in reasons;
// the copy is made in a RootFolder below `scratchBase`. False with the reason when the copy
// cannot be made, the signature fails, or the package has no sound content list or manifest.
bool ReadSignedPackage(NativeHandle packageFd, NativeHandle signatureFd, const std::string& label,
                       const std::string& scratchBase, ContentDigests& digests,
                       PackageRelease& release, std::string& reason);

#include "signed_package.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "folder_entries.h"
#include "root_folder.h"
#include "tavcommon/document_limits.h"
#include "tavcommon/memzip.h"
#include "tavcommon/platform/code_signature.h"
#include "tavcommon/update_manifest.h"
#include "write_all.h"

namespace {

// The readers of a package take 32-bit ZIP records, and the package builder stops below this.
constexpr std::uint64_t kMaxPackageBytes = 0xffffffffULL;
// Copy buffer: large enough that a call costs little per byte.
constexpr std::size_t kCopyBuffer = 1 << 16;

const char kPackageCopy[] = "package.zip";
const char kManifestEntry[] = "update.xml";

// Copies all of `from` (at most `limit` bytes) into the new file `name` of `folder`.
bool CopyInto(NativeHandle from, std::uint64_t limit, RootFolder& folder, const std::string& name,
              std::string& reason) {
  EntryStatus st;
  if (!StatusOf(from, st) || st.size > limit) {
    reason = name + " is larger than " + std::to_string(limit) + " bytes";
    return false;
  }
  FolderHandle to = folder.NewFile(name);
  if (!to.valid()) {
    reason = "cannot make the copy " + name;
    return false;
  }
  std::vector<unsigned char> buffer(kCopyBuffer);
  std::uint64_t copied = 0;
  for (;;) {
    const std::int64_t n = ReadSome(from, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    copied += n > 0 ? static_cast<std::uint64_t>(n) : 0;
    if (n < 0 || copied > limit ||
        !WriteAll(to.get(), buffer.data(), static_cast<std::size_t>(n))) {
      reason = "cannot copy " + name + " (or it grew past " + std::to_string(limit) + " bytes)";
      return false;
    }
  }
  return true;
}

// The one entry of the archive named `name`, at most `limit` bytes; false with the reason when
// it is missing, listed twice, too large or not sound.
bool ReadEntry(const Memzip& zip, const std::string& name, std::size_t limit, std::string& data,
               std::string& reason) {
  const ZipEntry* found = nullptr;
  for (int i = 0; i < zip.GetEntryCount(); ++i) {
    const ZipEntry* entry = zip.GetEntry(i);
    std::vector<char> text(static_cast<std::size_t>(entry->nNameLen) + 1);
    if (!zip.GetEntryName(entry, text.data(), text.size()) || name != text.data()) continue;
    if (found) {
      reason = "the package holds " + name + " twice";
      return false;
    }
    found = entry;
  }
  if (!found) {
    reason = "the package has no " + name;
    return false;
  }
  if (found->nUncompressedSize > limit) {
    reason = name + " in the package is larger than " + std::to_string(limit) + " bytes";
    return false;
  }
  std::vector<unsigned char> bytes(found->nUncompressedSize + 1);
  const char* why = "";
  if (found->nUncompressedSize == 0 || !zip.ReadEntry(found, bytes.data(), bytes.size(), &why)) {
    reason = name + " in the package cannot be read: " + (found->nUncompressedSize ? why : "empty");
    return false;
  }
  data.assign(bytes.begin(), bytes.begin() + found->nUncompressedSize);
  return true;
}

}  // namespace

bool ReadSignedPackage(NativeHandle packageFd, NativeHandle signatureFd, const std::string& label,
                       const std::string& scratchBase, ContentDigests& digests,
                       PackageRelease& release, std::string& reason) {
  RootFolder folder;
  if (!folder.Create(scratchBase, reason)) return false;
  const std::string copy = folder.PathOf(kPackageCopy);
  if (!CopyInto(packageFd, kMaxPackageBytes, folder, kPackageCopy, reason) ||
      !CopyInto(signatureFd, kMaxSignatureBytes, folder, SignatureFileOf(kPackageCopy), reason)) {
    reason = label + ": " + reason;
    return false;
  }
  std::string why;
  if (!VerifyCodeSignature(copy, SignedFile::kPackage, &why)) {
    reason = "the signature of " + label + " does not hold: " + why;
    return false;
  }
  // From here on every byte read is one the signature covers.
  Memzip zip;
  std::string list, manifest;
  if (!zip.Open(copy)) {
    reason = label + " is not a readable archive";
    return false;
  }
  if (!ReadEntry(zip, kContentListName, kMaxContentListBytes, list, reason) ||
      !ReadEntry(zip, kManifestEntry, GetDocumentLimit(DocumentKind::kManifest).maxBytes, manifest,
                 reason)) {
    return false;
  }
  if (!ParseContentList(list, digests, &why)) {
    reason = "the content list of " + label + " is refused: " + why;
    return false;
  }
  // The manifest is read by the updater's own reader, from a file of the root-only folder.
  FolderHandle manifestFile = folder.NewFile(kManifestEntry);
  UpdateManifest parsed;
  if (!manifestFile.valid() ||
      !WriteAll(manifestFile.get(), reinterpret_cast<const unsigned char*>(manifest.data()),
                manifest.size()) ||
      !parsed.Load(folder.PathOf(kManifestEntry))) {
    reason = "the manifest of " + label + " cannot be read";
    return false;
  }
  release = PackageRelease{parsed.strClient, parsed.strFrom, parsed.strTo};
  return true;
}

/*
 * Opens the folder through OpenBelowTrustedFolders and gives the descriptor to an owning handle.
 */
#include <fcntl.h>

#include "product_registry.h"
#include "tavcommon/platform/trusted_path.h"

FolderHandle OpenProductFolder(const std::string& folder, std::string& reason) {
  return FolderHandle(OpenBelowTrustedFolders(folder, O_RDONLY | O_DIRECTORY, reason));
}

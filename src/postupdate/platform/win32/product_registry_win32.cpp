#include "product_registry.h"

FolderHandle OpenProductFolder(const std::string& folder, std::string& reason) {
  FolderHandle product = OpenFolderNoFollow(folder);
  if (!product.valid()) reason = folder + " cannot be opened, or is a link or junction";
  return product;
}

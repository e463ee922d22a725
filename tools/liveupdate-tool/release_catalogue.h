#pragma once
// The release folder of the demo update server and the answers built from it.
//
//   RELEASE_DIR/catalogue.json   what is released (format in docs/release-folder.md)
//   RELEASE_DIR/files/           served as /files/...: download configurations, packages,
//                                installers, signatures, advertisement pictures
//   RELEASE_DIR/received/        statistics uploads, written by the server, never served
//
// Addresses in the answers are built from `filesUrl`, the address under which files/ is
// served (for example "http://127.0.0.1:8080/files/").

#include <string>
#include <vector>

struct ReleaseNotes {
  std::string version;  // digits only
  std::string date;
  std::vector<std::string> changes;
};

struct ReleasedProduct {
  std::string clientId;
  std::string name;
  ReleaseNotes current;
  std::string installer;     // file below files/, may be empty
  std::string installerCfg;  // file below files/, may be empty
  std::vector<ReleaseNotes> history;
};

struct RecommendedProduct {
  std::string clientId;
  std::string name;
  std::string version;  // digits only
  std::string installerCfg;
  std::string pageLink;
  std::string description;
};

struct Advertisement {
  bool present = false;
  std::string image;  // file below files/
  std::string link;
  std::string title;
  int adVersion = 1;
  std::string showPolicy;
};

struct ReleaseCatalogue {
  std::vector<ReleasedProduct> products;
  std::vector<RecommendedProduct> recommendations;
  Advertisement advertisement;

  const ReleasedProduct* Find(const std::string& clientId) const;
};

inline constexpr char kCatalogueFile[] = "catalogue.json";

// Reads and checks RELEASE_DIR/catalogue.json. False with a reason naming the bad member.
bool LoadCatalogue(const std::string& releaseDir, ReleaseCatalogue& catalogue, std::string& reason);

// Latest-version answer for the "CID" form value (ids joined by ","): {"status":0,"50":{...}}.
std::string LatestVersionsAnswer(const ReleaseCatalogue& catalogue, const std::string& idList);

// Update-information answer for product `clientId` asking about `newVersion` from
// `installedVersion`; "baseurl" is given only when files/ID_FROM_TO.cfg exists. Empty when the
// product is unknown.
std::string UpdateInfoAnswer(const ReleaseCatalogue& catalogue, const std::string& releaseDir,
                             const std::string& filesUrl, const std::string& clientId,
                             const std::string& newVersion, const std::string& installedVersion);

std::string RecommendationAnswer(const ReleaseCatalogue& catalogue, const std::string& filesUrl);
std::string AdvertisementAnswer(const ReleaseCatalogue& catalogue, const std::string& filesUrl);

// The version history page of a product; empty when the product is unknown.
std::string HistoryPage(const ReleaseCatalogue& catalogue, const std::string& clientId);

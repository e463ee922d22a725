/*
 * Turns catalogue.json into checked structures and builds the update server's JSON, XML and HTML
 * answers from them. LoadCatalogue reads through a Reader, which keeps the first problem in the
 * caller's `reason`; the loops stop as soon as one is recorded. The caller's catalogue is replaced
 * only after the whole file has passed. The answer functions work on a loaded catalogue without
 * changing it and rely on the checks made while loading, such as ids and versions being digits.
 * Products are looked up through Find.
 */
#include "release_catalogue.h"

#include <tinyxml.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tavcommon/file_rules.h"

using Json = nlohmann::json;

namespace {

// Empty text does not count as digits, so an empty id or version is refused as well.
bool IsDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Reads catalogue members and remembers the first problem with the member's path.
class Reader {
 public:
  // The reference is kept, not a copy: an empty `reason` is the state for "no problem so far". The
  // string must therefore be empty at the start and outlive the reader.
  explicit Reader(std::string& reason) : m_reason(reason) {}

  bool ok() const { return m_reason.empty(); }

  // Null counts as absent. A required member that is absent records a problem; an optional one
  // gives an empty text, the same as a member that is present but empty.
  std::string Text(const Json& object, const char* key, const std::string& where, bool required) {
    auto it = object.find(key);
    // On a value that is not an object, find() returns end(), so a list entry such as 5 is
    // reported as having a missing member.
    if (it == object.end() || it->is_null()) {
      if (required) Fail(where + "." + key + " is missing");
      return "";
    }
    // Ids and versions may be written without quotes: 50 gives "50". Negative and fractional
    // numbers fall through to the text check and fail.
    if (it->is_number_unsigned()) return std::to_string(it->get<unsigned long long>());
    if (!it->is_string()) {
      Fail(where + "." + key + " must be a text");
      return "";
    }
    return it->get<std::string>();
  }

  std::string Id(const Json& object, const std::string& where) {
    std::string id = Text(object, "client_id", where, true);
    // The ok() test avoids judging a value that Text has already rejected.
    if (ok() && !IsDigits(id)) Fail(where + ".client_id must be decimal digits");
    return id;
  }

  // "1.1.0.0" or "1100" gives "1100".
  std::string Version(const Json& object, const std::string& where) {
    std::string text = Text(object, "version", where, true), digits;
    for (char c : text) {
      // Dots are dropped, and another character leaves an "x" that later digits cannot remove:
      // "1a2" becomes "x2" and fails the digits test below.
      if (c >= '0' && c <= '9') digits += c;
      else if (c != '.') digits = "x";
    }
    // The limit of 18 digits equals the one for versions on the make-package command line.
    if (ok() && (!IsDigits(digits) || digits.size() > 18)) {
      Fail(where + ".version must be digits with optional dots");
    }
    return digits;
  }

  // A file name below files/; it may not climb out of it.
  std::string FileName(const Json& object, const char* key, const std::string& where) {
    std::string name = Text(object, key, where, false);
    // The member is optional, so an empty name passes and later means that no address is given.
    // Subfolders with "/" are allowed as long as the path stays contained.
    if (ok() && !name.empty() && (!IsContainedRelativePath(name) || name.find('\\') != std::string::npos)) {
      Fail(where + "." + key + " must be a file name below files/");
    }
    return name;
  }

  std::vector<std::string> Lines(const Json& object, const char* key, const std::string& where) {
    std::vector<std::string> lines;
    auto it = object.find(key);
    // An absent list is empty, but null is an error here, unlike in Text.
    if (it == object.end()) return lines;
    if (!it->is_array()) {
      Fail(where + "." + key + " must be a list of texts");
      return lines;
    }
    for (const auto& line : *it) {
      if (!line.is_string()) {
        Fail(where + "." + key + " must be a list of texts");
        break;
      }
      lines.push_back(line.get<std::string>());
    }
    return lines;
  }

  // Serves both a product and an entry of its history, since the current version's members stand
  // directly in the product object.
  ReleaseNotes Notes(const Json& object, const std::string& where) {
    ReleaseNotes notes;
    notes.version = Version(object, where);
    notes.date = Text(object, "date", where, false);
    notes.changes = Lines(object, "changes", where);
    return notes;
  }

  // Returns a reference into `root`, which must outlive it. The static empty array gives the two
  // other cases something that stays valid after the return.
  const Json& List(const Json& root, const char* key) {
    static const Json kEmpty = Json::array();
    auto it = root.find(key);
    if (it == root.end()) return kEmpty;
    if (!it->is_array()) {
      Fail(std::string(key) + " must be a list");
      return kEmpty;
    }
    return *it;
  }

  // Later problems are dropped, because they are often consequences of the first.
  void Fail(const std::string& text) {
    if (m_reason.empty()) m_reason = text;
  }

 private:
  std::string& m_reason;
};

std::string DisplayVersion(const std::string& digits) {
  // A "." before each of the last three digits: 1100 is shown as 1.1.0.0.
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // With five digits the first part takes the extra one: 12100 is shown as 12.1.0.0.
    if (digits.size() - i <= 3) out += '.';
    out += digits[i];
  }
  return out;
}

std::string XmlText(TiXmlDocument& document) {
  TiXmlPrinter printer;
  document.Accept(&printer);
  // The printer owns the buffer behind CStr(), so the text is copied into the returned string
  // before the printer goes away.
  return printer.CStr();
}

// LinkEndChild takes ownership of the new element, so nothing is deleted here; the document frees
// the whole tree.
void AddValueChild(TiXmlElement* root, const char* name, const std::string& value) {
  auto* child = new TiXmlElement(name);
  child->SetAttribute("value", value.c_str());
  root->LinkEndChild(child);
}

void AddTextChild(TiXmlElement* root, const char* name, const std::string& text) {
  auto* child = new TiXmlElement(name);
  child->LinkEndChild(new TiXmlText(text.c_str()));
  root->LinkEndChild(child);
}

std::string HtmlEscape(const std::string& text) {
  std::string out;
  // Working character by character keeps the "&" of an inserted entity from being escaped a second
  // time. Single quotes pass unchanged, which suits element text, the place where the results are
  // used.
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The version needs no escaping because loading let through digits only; date and changes are free
// text and are escaped.
void AppendNotes(std::ostringstream& html, const ReleaseNotes& notes) {
  html << "<h2>" << DisplayVersion(notes.version);
  if (!notes.date.empty()) html << " <small>" << HtmlEscape(notes.date) << "</small>";
  html << "</h2>\n<ul>\n";
  for (const auto& change : notes.changes) html << "<li>" << HtmlEscape(change) << "</li>\n";
  html << "</ul>\n";
}

}  // namespace

// A linear search. The pointer leads into `products` and is valid while the catalogue lives and
// that list is not changed.
const ReleasedProduct* ReleaseCatalogue::Find(const std::string& clientId) const {
  for (const auto& product : products) {
    if (product.clientId == clientId) return &product;
  }
  return nullptr;
}

bool LoadCatalogue(const std::string& releaseDir, ReleaseCatalogue& catalogue, std::string& reason) {
  reason.clear();
  // No separator is added, so `releaseDir` must end with "/".
  const std::string path = releaseDir + kCatalogueFile;
  std::ifstream in(NativePath(path), std::ios::binary);
  if (!in) {
    reason = "cannot read " + path;
    return false;
  }
  // With exceptions switched off, a syntax error gives a discarded value, which is tested next.
  const Json root = Json::parse(in, nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    reason = path + " is not a JSON object";
    return false;
  }
  // Filled apart from the caller's catalogue, so a failure halfway leaves the old contents
  // untouched.
  ReleaseCatalogue loaded;
  Reader read(reason);
  const Json& products = read.List(root, "products");
  for (std::size_t i = 0; i < products.size() && read.ok(); ++i) {
    const std::string where = "products[" + std::to_string(i) + "]";
    ReleasedProduct product;
    product.clientId = read.Id(products[i], where);
    product.name = read.Text(products[i], "name", where, true);
    product.current = read.Notes(products[i], where);
    product.installer = read.FileName(products[i], "installer", where);
    product.installerCfg = read.FileName(products[i], "installer_cfg", where);
    const Json& history = read.List(products[i], "history");
    for (std::size_t j = 0; j < history.size() && read.ok(); ++j) {
      product.history.push_back(read.Notes(history[j], where + ".history[" + std::to_string(j) + "]"));
    }
    // Find returns the first match, so a second entry with the same id could never be reached. The
    // search runs before the product is added, otherwise it would find itself.
    if (read.ok() && loaded.Find(product.clientId)) read.Fail(where + ".client_id is listed twice");
    loaded.products.push_back(std::move(product));
  }
  const Json& recommendations = read.List(root, "recommendations");
  for (std::size_t i = 0; i < recommendations.size() && read.ok(); ++i) {
    const std::string where = "recommendations[" + std::to_string(i) + "]";
    RecommendedProduct product;
    product.clientId = read.Id(recommendations[i], where);
    product.name = read.Text(recommendations[i], "name", where, true);
    product.version = read.Version(recommendations[i], where);
    product.installerCfg = read.FileName(recommendations[i], "installer_cfg", where);
    product.pageLink = read.Text(recommendations[i], "page_link", where, false);
    product.description = read.Text(recommendations[i], "description", where, false);
    loaded.recommendations.push_back(std::move(product));
  }
  auto ad = root.find("advertisement");
  // An absent or null advertisement leaves `present` false, which is a valid catalogue.
  if (read.ok() && ad != root.end() && !ad->is_null()) {
    if (!ad->is_object()) {
      read.Fail("advertisement must be an object");
    } else {
      Advertisement& out = loaded.advertisement;
      out.present = true;
      out.image = read.FileName(*ad, "image", "advertisement");
      out.link = read.Text(*ad, "link", "advertisement", false);
      out.title = read.Text(*ad, "title", "advertisement", false);
      out.showPolicy = read.Text(*ad, "show_policy", "advertisement", false);
      const std::string version = read.Text(*ad, "ad_version", "advertisement", false);
      // At most nine digits, so the largest value, 999999999, fits a 32-bit int and std::stoi
      // cannot overflow.
      if (read.ok() && !version.empty() && !(IsDigits(version) && version.size() < 10)) {
        read.Fail("advertisement.ad_version must be a whole number");
      }
      // Without a version the default of 1 from the structure stays.
      if (read.ok() && !version.empty()) out.adVersion = std::stoi(version);
    }
  }
  if (!read.ok()) {
    reason = path + ": " + reason;
    return false;
  }
  catalogue = std::move(loaded);
  return true;
}

// Unknown ids are left out without an error: "50,99" with only 50 released gives the status and a
// member "50". An empty list gives the status alone.
std::string LatestVersionsAnswer(const ReleaseCatalogue& catalogue, const std::string& idList) {
  Json answer = {{"status", 0}};
  std::istringstream ids(idList);
  for (std::string id; std::getline(ids, id, ',');) {
    if (const ReleasedProduct* product = catalogue.Find(id)) {
      answer[id] = {{"version", product->current.version}};
    }
  }
  return answer.dump();
}

std::string UpdateInfoAnswer(const ReleaseCatalogue& catalogue, const std::string& releaseDir,
                             const std::string& filesUrl, const std::string& clientId,
                             const std::string& newVersion, const std::string& installedVersion) {
  // A match also proves that `clientId` is digits, since loading accepted no other ids; the
  // package file name below depends on that.
  const ReleasedProduct* product = catalogue.Find(clientId);
  if (!product) return "";
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  auto* root = new TiXmlElement("update");
  root->SetAttribute("version", "1.0");
  document.LinkEndChild(root);
  AddValueChild(root, "status", "ok");
  AddValueChild(root, "download", product->installer.empty() ? "" : filesUrl + product->installer);
  AddValueChild(root, "cfg_download",
                product->installerCfg.empty() ? "" : filesUrl + product->installerCfg);
  // Only digits reach the file name, so the request cannot name another file.
  const bool hasPackage =
      IsDigits(newVersion) && IsDigits(installedVersion) &&
      FileExists(releaseDir + "files/" + clientId + "_" + installedVersion + "_" + newVersion + ".cfg");
  // For product 50 going from 1000 to 1100 the file looked for is files/50_1000_1100.cfg. Without
  // it the base address is empty, while the full installer's addresses are still given.
  AddValueChild(root, "baseurl", hasPackage ? filesUrl : "");
  std::string changes;
  // The line tags are part of the text, not XML elements, so the printer escapes their angle
  // brackets and the receiver gets them back as text.
  for (const auto& line : product->current.changes) changes += "<line>" + line + "</line>";
  AddTextChild(root, "changes", changes);
  return XmlText(document);
}

std::string RecommendationAnswer(const ReleaseCatalogue& catalogue, const std::string& filesUrl) {
  Json data = Json::array();
  for (const auto& product : catalogue.recommendations) {
    // The id goes out as a JSON number, whereas the version stays a text.
    data.push_back({{"client_id", std::stoll(product.clientId)},
                    {"name", product.name},
                    {"version", product.version},
                    {"download_cfg_link", product.installerCfg.empty() ? "" : filesUrl + product.installerCfg},
                    {"page_link", product.pageLink},
                    {"description", product.description}});
  }
  return Json{{"status", 0}, {"data", data}}.dump();
}

std::string AdvertisementAnswer(const ReleaseCatalogue& catalogue, const std::string& filesUrl) {
  const Advertisement& ad = catalogue.advertisement;
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  auto* root = new TiXmlElement("advertisement");
  root->SetAttribute("version", "1.0");
  document.LinkEndChild(root);
  // Values are element text here, not "value" attributes as in the update answer. Without an
  // advertisement the status "0" is the sole child.
  AddTextChild(root, "status", ad.present ? "1" : "0");
  if (ad.present) {
    if (!ad.image.empty()) AddTextChild(root, "img", filesUrl + ad.image);
    if (!ad.link.empty()) AddTextChild(root, "url", ad.link);
    if (!ad.title.empty()) AddTextChild(root, "title", ad.title);
    AddTextChild(root, "ad_version", std::to_string(ad.adVersion));
    if (!ad.showPolicy.empty()) AddTextChild(root, "show_policy", ad.showPolicy);
  }
  return XmlText(document);
}

std::string HistoryPage(const ReleaseCatalogue& catalogue, const std::string& clientId) {
  const ReleasedProduct* product = catalogue.Find(clientId);
  if (!product) return "";
  std::ostringstream html;
  const std::string name = HtmlEscape(product->name);
  html << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" << name
       << " version history</title></head>\n<body>\n<h1>" << name << " version history</h1>\n";
  // The current version comes first, then the history in catalogue order; nothing is sorted.
  AppendNotes(html, product->current);
  for (const auto& notes : product->history) AppendNotes(html, notes);
  html << "</body></html>\n";
  return html.str();
}

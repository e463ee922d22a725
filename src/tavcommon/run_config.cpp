#include "tavcommon/run_config.h"

#include <tinyxml.h>

#include <climits>
#include <cstdlib>
#include <utility>

#include "tavcommon/document_limits.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"

namespace {

// The enumerators index kElementNames and the nodes arrays in Load and Save, so both lists must
// keep the same order. kElementCount is the array size and has to stay last.
enum Element { kCurrent, kLast, kInternalTest, kCopy, kRegInfo, kElementCount };
const char* const kElementNames[kElementCount] = {"current_run_config", "last_run_config",
                                                  "internal_test", "copy_config",
                                                  "reginfo_config"};

// One attribute: where it lives and which field holds it (exactly one member pointer is set).
struct Attribute {
  // Part of the lookup key, because an attribute name alone is ambiguous: current_version under
  // kCurrent fills current_version, under kLast it fills last_current_version.
  Element element;
  const char* name;
  // Read and Save test text, then flag, and take number as the remaining case, so an entry with no
  // pointer set would be used as a number through a null member pointer.
  std::string RunConfig::*text = nullptr;
  bool RunConfig::*flag = nullptr;
  int RunConfig::*number = nullptr;
};

// These builders fill the struct by position, so their initialisers must follow the member order
// of Attribute. The parameter type makes the compiler reject a field of the wrong kind.
constexpr Attribute Text(Element e, const char* n, std::string RunConfig::*m) {
  return {e, n, m, nullptr, nullptr};
}
constexpr Attribute Flag(Element e, const char* n, bool RunConfig::*m) {
  return {e, n, nullptr, m, nullptr};
}
constexpr Attribute Number(Element e, const char* n, int RunConfig::*m) {
  return {e, n, nullptr, nullptr, m};
}

using R = RunConfig;

// In the order the writer sets them.
const Attribute kAttributes[] = {
    Text(kCurrent, "brand_name", &R::brand_name),
    Text(kCurrent, "brand_display_name", &R::brand_display_name),
    Text(kCurrent, "app_path", &R::app_path),
    Text(kCurrent, "app_name", &R::app_name),
    Text(kCurrent, "client_type", &R::client_type),
    Text(kCurrent, "ad_client_type", &R::ad_client_type),
    Text(kCurrent, "product_name", &R::product_name),
    Text(kCurrent, "product_display_name", &R::product_display_name),
    Text(kCurrent, "test_url", &R::test_url),
    Text(kCurrent, "down_url", &R::down_url),
    Text(kCurrent, "user_name", &R::user_name),
    Text(kCurrent, "password", &R::password),
    Text(kCurrent, "faq_link", &R::faq_link),
    Text(kCurrent, "update_temp_path", &R::update_temp_path),
    Text(kCurrent, "current_version", &R::current_version),
    Text(kCurrent, "current_version_type", &R::current_version_type),
    Text(kCurrent, "liveupdate_crt_file", &R::liveupdate_crt_file),
    Flag(kCurrent, "liveupdate_hide_product_recommend_advertising",
         &R::liveupdate_hide_product_recommend_advertising),
    Text(kCurrent, "language_name", &R::language_name),
    Text(kCurrent, "qm_file", &R::qm_file),
    Text(kCurrent, "advertisement_recommend_url", &R::advertisement_recommend_url),
    Text(kCurrent, "software_last_version_url", &R::software_last_version_url),
    Text(kCurrent, "software_update_url", &R::software_update_url),
    Text(kCurrent, "whats_new_url", &R::whats_new_url),
    Flag(kCurrent, "allow_beta", &R::allow_beta),
    Flag(kCurrent, "force_newsetup", &R::force_newsetup),
    Flag(kCurrent, "auto_check", &R::auto_check),
    Flag(kCurrent, "update_after_check", &R::update_after_check),
    Text(kCurrent, "app_modulename", &R::app_modulename),
    Text(kLast, "current_version", &R::last_current_version),
    Text(kLast, "current_version_type", &R::last_current_version_type),
    Flag(kLast, "skip_version", &R::skip_version),
    Flag(kLast, "continue_update", &R::continue_update),
    Flag(kInternalTest, "allow_test", &R::allow_test),
    Flag(kCurrent, "generate_log", &R::generate_log),
    Flag(kCurrent, "allow_cia", &R::allow_cia),
    Text(kCurrent, "app_transfer_name", &R::app_transfer_name),
    Text(kCurrent, "sid", &R::sid),
    Text(kCurrent, "inc_file_suffix", &R::inc_file_suffix),
    Text(kCurrent, "skin_type", &R::skin_type),
    Text(kCurrent, "shm_name", &R::shm_name),
    Text(kCurrent, "special_version", &R::special_version),
    Number(kCurrent, "incrementa_update_maxSize", &R::incrementa_update_maxSize),
    Text(kCurrent, "host", &R::host),
    Text(kCurrent, "port", &R::port),
    Number(kCurrent, "proxy_type", &R::proxy_type),
    Text(kCopy, "package", &R::package),
    Text(kRegInfo, "liveupdate_versionUpdateProductName", &R::liveupdate_versionUpdateProductName),
    Text(kRegInfo, "liveupdate_versionUpdateProductNameVersion",
         &R::liveupdate_versionUpdateProductNameVersion),
};

// The order of reading (file_names is read between last_run_config and reginfo_config).
const char* const kCurrentReadOrder[] = {
    "brand_name", "brand_display_name", "app_path", "app_name", "client_type", "ad_client_type",
    "liveupdate_crt_file", "liveupdate_hide_product_recommend_advertising", "product_name",
    "product_display_name", "test_url", "down_url", "user_name", "password", "faq_link",
    "current_version_type", "update_temp_path", "current_version", "language_name", "qm_file",
    "sid", "skin_type", "shm_name", "special_version", "software_last_version_url",
    "advertisement_recommend_url", "software_update_url", "whats_new_url",
    "incrementa_update_maxSize", "host", "port", "proxy_type", "allow_beta", "force_newsetup",
    "auto_check", "generate_log", "allow_cia", "update_after_check", "app_transfer_name",
    "inc_file_suffix", "app_modulename"};
// A name listed here needs an entry in kAttributes under kLast, since Read uses the lookup result
// without a null test. The same holds for the other read lists and their elements.
const char* const kLastReadOrder[] = {"current_version", "current_version_type", "skip_version",
                                      "continue_update"};
const char* const kRegInfoReadOrder[] = {"liveupdate_versionUpdateProductName",
                                         "liveupdate_versionUpdateProductNameVersion"};

// Scans the table for a match on both element and name. The pointer refers to static storage and
// stays valid; nullptr means no such pair.
const Attribute* FindAttribute(Element element, const std::string& name) {
  for (const auto& attribute : kAttributes) {
    if (attribute.element == element && name == attribute.name) return &attribute;
  }
  return nullptr;
}

// Handled apart from kAttributes, whose entries can point only to a string, a bool or an int, not
// to a vector.
const char kFileNamesAttribute[] = "file_names";

// Leading decimal digits after optional white space and sign; 0 when there are none.
int ParseInteger(const char* text) {
  // Parsed in a wider type and then clamped: "3000000000" gives 2147483647 instead of wrapping to
  // a negative number. Longer digit strings saturate in strtoll first and end at the same limits.
  // "12abc" gives 12.
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Fills one RunConfig from XML nodes. It keeps a reference, so the configuration must outlive the
// reader; Load uses it as a local for a single pass.
class Reader {
 public:
  Reader(RunConfig& config) : m_config(config) {}

  // Reads one attribute of `node` into its field; echoes it while test mode is on.
  void Read(const TiXmlElement* node, Element element, const char* name) {
    // The pair must be in the table, because the result is dereferenced below.
    const Attribute* attribute = FindAttribute(element, name);
    const char* value = node->Attribute(name);
    Echo(name, value);
    if (attribute->text) {
      // A missing attribute empties the text field, discarding whatever it held before.
      m_config.*attribute->text = value ? value : "";
    } else if (attribute->flag) {
      // Only the exact text "true" sets the flag. A missing attribute clears it, even for fields
      // that start as true, such as allow_beta.
      m_config.*attribute->flag = value && std::string(value) == "true";
    } else if (value && *value) {
      // Reached only for a non-empty value, so a missing or empty number keeps the field's present
      // value, for instance 40 for incrementa_update_maxSize in a new object.
      m_config.*attribute->number = ParseInteger(value);
    }
  }

  // Public because Load also calls it for file_names, which does not pass through Read. It
  // consults allow_test at each call, so what was read earlier decides what is logged.
  void Echo(const char* name, const char* value) const {
    if (!m_config.allow_test || !value) return;
    // Keeps the password out of the log even in test mode.
    if (std::string(name) == "password") return;
    LogPrintf("%s : %s\n", name, value);
  }

 private:
  RunConfig& m_config;
};

}  // namespace

// {"a.dll", "b.dll"} becomes "a.dll;b.dll;". The closing ";" matters, because SplitFileNames
// accepts only pieces that end in one. A name must not contain ";" itself, or it would come back
// as two.
std::string JoinFileNames(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += name + ";";
  return text;
}

// For "a;;b;c" the cuts fall at 1, 2 and 4: "a" is kept, the empty piece at 2 is skipped, "b" is
// kept, and the search from 5 finds nothing, so "c" is dropped.
std::vector<std::string> SplitFileNames(const std::string& text) {
  std::vector<std::string> names;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find(';', begin)) != std::string::npos; begin = end + 1) {
    if (end > begin) names.push_back(text.substr(begin, end - begin));
  }
  return names;
}

// Only stores the path; the fields keep their defaults until Load is called.
RunConfig::RunConfig(std::string path) : configPath(std::move(path)) {}

namespace {

// Parses the file through the document limits; a refused file is logged and parses as nothing.
bool ParseRunConfigFile(const std::string& path, TiXmlDocument& document) {
  std::string text;
  std::string reason;
  if (!ReadDocumentFile(DocumentKind::kRunConfig, NativePath(path), text, &reason)) {
    // A failure that gives no reason returns false without a log line.
    if (!reason.empty()) LogPrintf("Run configuration refused: %s\n", reason.c_str());
    return false;
  }
  document.Parse(text.c_str());
  // TinyXML records a syntax error in the document instead of throwing, so this is where malformed
  // XML is noticed.
  return !document.Error();
}

}  // namespace

bool RunConfig::Load() {
  TiXmlDocument document;
  if (!ParseRunConfigFile(configPath, document)) {
    loaded = false;
    return false;
  }
  if (const TiXmlElement* root = document.FirstChildElement("run_config")) {
    const TiXmlElement* nodes[kElementCount];
    for (int i = 0; i < kElementCount; ++i) nodes[i] = root->FirstChildElement(kElementNames[i]);

    Reader reader(*this);
    if (nodes[kInternalTest]) reader.Read(nodes[kInternalTest], kInternalTest, "allow_test");
    if (nodes[kCurrent]) {
      for (const char* name : kCurrentReadOrder) reader.Read(nodes[kCurrent], kCurrent, name);
    }
    if (nodes[kLast]) {
      for (const char* name : kLastReadOrder) reader.Read(nodes[kLast], kLast, name);
    }
    if (nodes[kCopy]) {
      const char* value = nodes[kCopy]->Attribute(kFileNamesAttribute);
      reader.Echo(kFileNamesAttribute, value);
      for (auto& name : SplitFileNames(value ? value : "")) file_names.push_back(std::move(name));
      reader.Read(nodes[kCopy], kCopy, "package");
    }
    if (nodes[kRegInfo]) {
      for (const char* name : kRegInfoReadOrder) reader.Read(nodes[kRegInfo], kRegInfo, name);
    }
  }
  loaded = true;
  return true;
}

bool RunConfig::Save() {
  TiXmlDocument document;
  // A failed parse can leave some nodes behind, so the document is replaced by an empty one before
  // the record is written into it.
  if (!ParseRunConfigFile(configPath, document)) document = TiXmlDocument();

  TiXmlElement* root = document.FirstChildElement("run_config");
  // LinkEndChild passes ownership of the new node to the document, so it is not deleted here.
  if (!root) root = document.LinkEndChild(new TiXmlElement("run_config"))->ToElement();
  TiXmlElement* nodes[kElementCount];
  for (int i = 0; i < kElementCount; ++i) {
    nodes[i] = root->FirstChildElement(kElementNames[i]);
    // Creating the missing elements means the loop below can index nodes without null tests.
    if (!nodes[i]) nodes[i] = root->LinkEndChild(new TiXmlElement(kElementNames[i]))->ToElement();
  }

  // SetAttribute overwrites an existing attribute where it stands and appends a new one, so the
  // table order shows only in newly created attributes.
  for (const auto& attribute : kAttributes) {
    TiXmlElement* node = nodes[attribute.element];
    if (attribute.text) {
      node->SetAttribute(attribute.name, (this->*attribute.text).c_str());
    } else if (attribute.flag) {
      node->SetAttribute(attribute.name, (this->*attribute.flag) ? "true" : "false");
    } else {
      node->SetAttribute(attribute.name, this->*attribute.number);
    }
  }
  nodes[kCopy]->SetAttribute(kFileNamesAttribute, JoinFileNames(file_names).c_str());

  document.SaveFile(configPath.c_str());
  return true;
}

// No separator is inserted, so update_temp_path must already end in one: "C:\Temp\" with last
// version "2.1" gives "C:\Temp\downloadTemp_2.1\" as the folder.
std::string RunConfig::DownloadFolder() const {
  return update_temp_path + "downloadTemp_" + last_current_version + "\\";
}

// Carries no version, so successive updates share this folder.
std::string RunConfig::UnpackFolder() const { return update_temp_path + "unzipTemp\\"; }

// Client type "pro", current version "2.0" and last version "2.1" give "pro_2.0_2.1". Empty fields
// still leave their underscores.
std::string RunConfig::IncrementalPackageName() const {
  return client_type + "_" + current_version + "_" + last_current_version;
}

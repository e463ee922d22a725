#pragma once
// Helpers for suites that use the real utility library: loading it from <build>/bin (the test
// programs run from <build>/tests on Linux, from <build>/bin on Windows), capturing the
// diagnostic log, and writing download configuration files.

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/platform/digest.h"
#include "tavcommon/utility_abi.h"
#include "tavcommon/utility_service_adapter.h"

// Loads the utility library (libutilities.so, utilities.dll) through the adapter, as the updater
// does, with its log in `logFolder`.
inline bool LoadUtilityLibrary(const std::string& logFolder) {
  const char* binDir = std::getenv("LIVEUPDATE_BIN_DIR");
  const std::filesystem::path bin = binDir && *binDir ? binDir : GetModuleFolder() + "../bin";
  const std::string relative =
      std::filesystem::relative(bin / kUtilityLibraryFile, GetModuleFolder()).string();
  return IUtilityServiceAdatper::Instance().Load(relative, logFolder);
}

// Sends the diagnostic log to a file for the life of the object.
class LogCapture {
 public:
  explicit LogCapture(std::string path) : m_path(std::move(path)) {
    LogSink::Instance().SetOutputMode(LOG_TO_FILE);
    LogSink::Instance().SetFilePath(m_path.c_str());
    LogSink::Instance().SetTimeStamp(false);
    LogEnable(true);
  }
  ~LogCapture() { LogEnable(false); }
  std::string Text() const { return ReadFile(m_path); }

 private:
  std::string m_path;
};

// Bytes that repeat nowhere, so that a misplaced range shows.
inline std::string RandomBytes(std::size_t size, unsigned seed = 7) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

inline std::string Sha256Hex(const std::string& bytes) {
  Digest digest(DigestKind::kSha256);
  digest.Update(bytes.data(), bytes.size());
  return digest.FinishHex();
}

struct CfgSource {
  std::string url;
  std::string kind;
};

// The <pieces> element for `content` cut into pieces of `length` bytes.
inline std::string PiecesElement(const std::string& content, std::size_t length) {
  std::string xml = "  <pieces length=\"" + std::to_string(length) + "\">";
  for (std::size_t at = 0; at < content.size(); at += length) {
    xml += "<hash>" + Sha256Hex(content.substr(at, length)) + "</hash>";
  }
  return xml + "</pieces>\n";
}

// A download configuration file in the downloader's format. `extraAttributes` (e.g.
// " stall_seconds=\"1\"") go into the root element, `extraElements` (e.g. PiecesElement)
// after the sources.
inline std::string MakeCfg(std::size_t size, const std::string& sha256,
                           const std::vector<CfgSource>& sources, int segments = 4,
                           const std::string& signatureUrl = "",
                           const std::string& extraAttributes = "",
                           const std::string& extraElements = "") {
  std::string xml = "<download size=\"" + std::to_string(size) + "\"";
  if (!sha256.empty()) xml += " sha256=\"" + sha256 + "\"";
  xml += " segments=\"" + std::to_string(segments) + "\"" + extraAttributes + ">\n";
  for (const CfgSource& source : sources) {
    xml += "  <source url=\"" + source.url + "\" kind=\"" + source.kind + "\"/>\n";
  }
  xml += extraElements;
  if (!signatureUrl.empty()) xml += "  <signature url=\"" + signatureUrl + "\"/>\n";
  xml += "  <repair url=\"http://127.0.0.1/repair\"/>\n</download>\n";
  return xml;
}

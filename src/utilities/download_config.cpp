/*
 * Reads the XML download configuration into a DownloadConfig and refuses the whole file at the
 * first broken rule, leaving the reason in error. LoadDownloadConfig resets the result, loads and
 * parses the text, then reads the attributes, piece hashes, sources and the two optional
 * addresses. The size must be read before the pieces, because the number of hashes needed is
 * derived from it. After a failure the config may be partly filled and must not be used.
 */
#include "utilities/download_config.h"

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "tavcommon/document_limits.h"

namespace utilities {
namespace {

bool IsWebUrl(const std::string& url) {
  // Without "://" find returns npos and substr yields the whole text, so a bare "http" would pass
  // the scheme test; the separate npos test below rejects it.
  std::string scheme = url.substr(0, url.find("://"));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return url.find("://") != std::string::npos && (scheme == "http" || scheme == "https");
}

// Accepts plain digits only. The digit loop rejects signs and blanks that strtoull would take,
// such as "-1", which it would turn into a huge number.
bool ParseDecimal(const char* text, std::uint64_t& value) {
  if (!text || !*text) return false;
  for (const char* p = text; *p; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  }
  // strtoull reports overflow through errno and never clears it, so an old value would look like a
  // failure. 18446744073709551616 is one too large and fails.
  errno = 0;
  value = std::strtoull(text, nullptr, 10);
  return errno == 0;
}

// The url attribute of the first child element named `name`, or "".
std::string ChildUrl(const TiXmlElement* root, const char* name) {
  const TiXmlElement* child = root->FirstChildElement(name);
  const char* url = child ? child->Attribute("url") : nullptr;
  return url ? url : "";
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads <pieces length="N"><hash>HEX</hash>...</pieces> when present.
bool LoadPieces(const TiXmlElement* root, DownloadConfig& config, std::string& error) {
  const TiXmlElement* pieces = root->FirstChildElement("pieces");
  // Without this element pieceLength stays 0, which switches piece checking off.
  if (!pieces) return true;
  if (!ParseDecimal(pieces->Attribute("length"), config.pieceLength) ||
      config.pieceLength < kMinPieceLength) {
    error = "pieces length is not a number of at least " + std::to_string(kMinPieceLength);
    return false;
  }
  for (const TiXmlElement* hash = pieces->FirstChildElement("hash"); hash;
       hash = hash->NextSiblingElement("hash")) {
    Sha256Digest digest{};
    if (!ParseSha256Hex(hash->GetText() ? hash->GetText() : "", digest)) {
      error = "piece " + std::to_string(config.pieces.size()) + " is not 64 hex digits";
      return false;
    }
    config.pieces.push_back(digest);
    // One surplus hash already proves the count wrong, so a long list is not read further.
    if (config.pieces.size() > config.PieceCount()) break;
  }
  // Size 100000 with length 16384 needs (100000 + 16383) / 16384 = 7 hashes; the last covers 1696
  // bytes.
  if (config.pieces.size() != config.PieceCount()) {
    error = "incomplete: " + std::to_string(config.PieceCount()) + " piece hashes needed";
    return false;
  }
  return true;
}

}  // namespace

// Each byte joins two digits: "a5" gives 10 * 16 + 5 = 165. After a failure the digest may hold
// the bytes converted so far.
bool ParseSha256Hex(const std::string& text, Sha256Digest& digest) {
  if (text.size() != 64) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

bool LoadDownloadConfig(const std::string& path, DownloadConfig& config, std::string& error) {
  config = DownloadConfig();
  TiXmlDocument document;
  std::string text;
  if (!ReadDocumentFile(DocumentKind::kDownloadConfig, path, text, &error)) {
    if (error.empty()) error = "cannot read " + path;
    return false;
  }
  document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (document.Error()) {
    error = "cannot read " + path;
    return false;
  }
  const TiXmlElement* root = document.FirstChildElement();
  if (!root) {
    error = "no element";
    return false;
  }
  if (!ParseDecimal(root->Attribute("size"), config.size) || config.size == 0) {
    error = "no valid size";
    return false;
  }
  if (const char* sha = root->Attribute("sha256")) {
    config.sha256 = sha;
    // Lower case is needed because the transfer compares this text directly with a digest printed
    // in lower case.
    std::transform(config.sha256.begin(), config.sha256.end(), config.sha256.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (config.sha256.size() != 64 ||
        config.sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
      error = "sha256 is not 64 hex digits";
      return false;
    }
  }
  std::uint64_t segments = kDefaultSegments;
  if (root->Attribute("segments") && !ParseDecimal(root->Attribute("segments"), segments)) {
    error = "segments is not a number";
    return false;
  }
  // Clamped as a 64-bit number before the cast, so a huge value cannot be cut to a wrong int: 0
  // becomes 1 and 100 becomes 16.
  config.segments = static_cast<int>(std::clamp<std::uint64_t>(segments, 1, kMaxSegments));
  std::uint64_t stall = kDefaultStallSeconds;
  if (root->Attribute("stall_seconds") && !ParseDecimal(root->Attribute("stall_seconds"), stall)) {
    error = "stall_seconds is not a number";
    return false;
  }
  config.stallSeconds = static_cast<int>(std::clamp<std::uint64_t>(stall, 1, kMaxStallSeconds));
  if (!LoadPieces(root, config, error)) return false;

  for (const TiXmlElement* source = root->FirstChildElement("source"); source;
       source = source->NextSiblingElement("source")) {
    const char* url = source->Attribute("url");
    const char* kind = source->Attribute("kind");
    if (!url || !IsWebUrl(url)) {
      error = std::string("source is not an http(s) address: ") + (url ? url : "(none)");
      return false;
    }
    config.sources.push_back({url, kind ? kind : ""});
  }
  if (config.sources.empty()) {
    error = "no source";
    return false;
  }
  config.signatureUrl = ChildUrl(root, "signature");
  if (!config.signatureUrl.empty() && !IsWebUrl(config.signatureUrl)) {
    error = "signature is not an http(s) address";
    return false;
  }
  config.repairUrl = ChildUrl(root, "repair");
  return true;
}

}  // namespace utilities

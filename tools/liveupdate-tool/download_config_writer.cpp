#include "download_config_writer.h"

#include <sys/stat.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "tavcommon/code_signing.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/sha256_stream.h"

namespace {

// The SHA-256 of the whole file and of each piece of `pieceLength` bytes (the last one
// shorter), in one read.
bool HashFile(const std::string& path, std::uint64_t pieceLength, std::string& whole,
              std::vector<std::string>& pieces) {
  FILE* file = std::fopen(NativePath(path).c_str(), "rb");
  if (!file) return false;
  Sha256Stream all;
  std::optional<Sha256Stream> piece;
  piece.emplace();
  auto finishPiece = [&] {
    pieces.push_back(piece->HexDigest());
    piece.emplace();
    return !pieces.back().empty();
  };
  bool ok = true;
  std::vector<unsigned char> buffer(1 << 20);
  std::uint64_t inPiece = 0;
  std::size_t n;
  while (ok && (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    all.Add(buffer.data(), n);
    for (std::size_t at = 0; ok && at < n;) {
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(n - at, pieceLength - inPiece));
      piece->Add(buffer.data() + at, take);
      at += take;
      inPiece += take;
      if (inPiece == pieceLength) {
        ok = finishPiece();
        inPiece = 0;
      }
    }
  }
  ok = ok && !std::ferror(file);
  std::fclose(file);
  if (ok && inPiece > 0) ok = finishPiece();
  whole = all.HexDigest();
  return ok && !whole.empty();
}

// Each hash takes about 80 bytes of the configuration.
constexpr std::uint64_t kMaxPieces = 512;

bool IsWebUrl(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

}  // namespace

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool CheckSourceUrls(const std::vector<std::string>& sources, std::string& reason) {
  if (sources.empty()) {
    reason = "at least one --source URL is needed (the download configuration lists them)";
    return false;
  }
  for (const auto& url : sources) {
    if (!IsWebUrl(url) || url.find_first_of(" \t\r\n\"<>") != std::string::npos) {
      reason = "not an http(s) address: " + url;
      return false;
    }
  }
  return true;
}

bool WriteDownloadConfig(const DownloadConfigRequest& request, const std::string& cfgPath,
                         std::string& reason) {
  const std::string& targetPath = request.targetPath;
  const std::vector<std::string>& sources = request.sources;
  std::uint64_t pieceLength = request.pieceLength;
  if (!CheckSourceUrls(sources, reason)) return false;
  if (request.client.empty() || request.version.empty()) {
    reason = "the configuration must name the product and the version it installs";
    return false;
  }
  if (pieceLength < kMinPieceLength) {
    reason = "the piece length must be at least " + std::to_string(kMinPieceLength) + " bytes";
    return false;
  }
  struct stat st;
  if (stat(NativePath(targetPath).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "no such file: " + targetPath;
    return false;
  }
  if (st.st_size == 0 || static_cast<unsigned long long>(st.st_size) > 0xffffffffULL) {
    reason = targetPath + " must hold at least one byte and less than 4 GiB";
    return false;
  }
  // The updater refuses download configurations above 64 KiB: a target of more than
  // kMaxPieces pieces gets longer ones (doubled until it fits).
  const auto size = static_cast<std::uint64_t>(st.st_size);
  while ((size + pieceLength - 1) / pieceLength > kMaxPieces) pieceLength *= 2;
  std::string sha256;
  std::vector<std::string> pieceHashes;
  if (!HashFile(targetPath, pieceLength, sha256, pieceHashes)) {
    reason = "cannot read " + targetPath;
    return false;
  }

  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  auto* root = new TiXmlElement("download");
  root->SetAttribute("size", std::to_string(st.st_size).c_str());
  root->SetAttribute("sha256", sha256.c_str());
  root->SetAttribute("segments", "4");
  root->SetAttribute("client", request.client.c_str());
  root->SetAttribute("version", request.version.c_str());
  document.LinkEndChild(root);
  std::vector<std::string> urls;
  for (const auto& source : sources) {
    urls.push_back(source.back() == '/' ? source + BaseName(targetPath) : source);
    auto* element = new TiXmlElement("source");
    element->SetAttribute("url", urls.back().c_str());
    element->SetAttribute("kind", "cdn");
    root->LinkEndChild(element);
  }
  auto* pieces = new TiXmlElement("pieces");
  pieces->SetAttribute("length", std::to_string(pieceLength).c_str());
  for (const std::string& hex : pieceHashes) {
    auto* hash = new TiXmlElement("hash");
    hash->LinkEndChild(new TiXmlText(hex.c_str()));
    pieces->LinkEndChild(hash);
  }
  root->LinkEndChild(pieces);
  if (request.targetSigned) {
    auto* element = new TiXmlElement("signature");
    element->SetAttribute("url", (urls.front() + ".p7s").c_str());
    root->LinkEndChild(element);
  }
  // The signature is made over the finished file and put in place first, so that the
  // configuration never stands published beside a signature of an earlier build for longer
  // than the two renames.
  const std::string partial = NativePath(cfgPath) + ".part";
  const std::string signature = NativePath(cfgPath) + ".p7s";
  const bool sign = !request.keyPath.empty();
  bool ok = document.SaveFile(partial.c_str());
  if (ok && sign) {
    ok = SignFileDetached(partial, request.keyPath, request.certPath, &reason) &&
         SignatureMatchesFile(partial, &reason) &&
         std::rename((partial + ".p7s").c_str(), signature.c_str()) == 0;
  } else if (ok) {
    std::remove(signature.c_str());  // a signature of an earlier build
  }
  if (!ok || std::rename(partial.c_str(), NativePath(cfgPath).c_str()) != 0) {
    std::remove(partial.c_str());
    std::remove((partial + ".p7s").c_str());
    if (reason.empty()) reason = "cannot write " + cfgPath;
    return false;
  }
  return true;
}

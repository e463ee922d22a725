#pragma once
// A SHA-256 digest summed over bytes handed in pieces, for files that are hashed on their way
// somewhere else (read once, checked while they are written), in the hexadecimal form of the
// content list and the download configuration. The platform's digest underneath
// (tavcommon/platform/digest.h).

#include <cstddef>
#include <string>

#include "tavcommon/platform/digest.h"

class Sha256Stream {
 public:
  Sha256Stream() : m_digest(DigestKind::kSha256), m_failed(!m_digest.ok()) {}
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Add(const void* bytes, std::size_t size);
  // The digest of everything added, as 64 lower-case hexadecimal digits; empty when the
  // library failed. The stream is then spent.
  std::string HexDigest();

 private:
  Digest m_digest;
  bool m_failed;
};

// The digest of the file at `path` in the same form; false when it cannot be read.
bool Sha256OfFile(const std::string& path, std::string& hex);

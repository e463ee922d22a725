#include "sha256_stream.h"

#include <cstdio>
#include <vector>

#include "file_rules.h"

namespace {

// Read buffer of Sha256OfFile: large enough that a call costs little per byte.
constexpr std::size_t kReadBuffer = 1 << 16;

}  // namespace

void Sha256Stream::Add(const void* bytes, std::size_t size) {
  if (!m_failed && size > 0) m_failed = !m_digest.Update(bytes, size);
}

std::string Sha256Stream::HexDigest() {
  if (m_failed) return std::string();
  m_failed = true;
  return m_digest.FinishHex();
}

bool Sha256OfFile(const std::string& path, std::string& hex) {
  FILE* file = std::fopen(NativePath(path).c_str(), "rb");
  if (!file) return false;
  Sha256Stream stream;
  std::vector<char> buffer(kReadBuffer);
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) stream.Add(buffer.data(), n);
  const bool read = !std::ferror(file);
  std::fclose(file);
  hex = stream.HexDigest();
  return read && !hex.empty();
}

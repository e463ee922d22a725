#include "sha256_stream.h"

#include <openssl/evp.h>

#include <cstdio>
#include <vector>

#include "file_rules.h"

namespace {

// Read buffer of Sha256OfFile: large enough that a call costs little per byte.
constexpr std::size_t kReadBuffer = 1 << 16;

}  // namespace

Sha256Stream::Sha256Stream() : m_context(EVP_MD_CTX_new()) {
  m_failed = !m_context || EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) != 1;
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(m_context); }

void Sha256Stream::Add(const void* bytes, std::size_t size) {
  if (!m_failed && size > 0) m_failed = EVP_DigestUpdate(m_context, bytes, size) != 1;
}

std::string Sha256Stream::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (m_failed || EVP_DigestFinal_ex(m_context, digest, &length) != 1) return std::string();
  m_failed = true;
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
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

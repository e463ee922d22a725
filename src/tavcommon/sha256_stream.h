#pragma once
// A SHA-256 digest summed over bytes handed in pieces, for files that are hashed on their way
// somewhere else (read once, checked while they are written).

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Add(const void* bytes, std::size_t size);
  // The digest of everything added, as 64 lower-case hexadecimal digits; empty when the
  // library failed. The stream is then spent.
  std::string HexDigest();

 private:
  evp_md_ctx_st* m_context;
  bool m_failed = false;
};

// The digest of the file at `path` in the same form; false when it cannot be read.
bool Sha256OfFile(const std::string& path, std::string& hex);

#pragma once
// Message digests: OpenSSL's on POSIX, BCrypt's on Windows.

#include <cstddef>
#include <string>

enum class DigestKind { kMd5, kSha256 };

class Digest {
 public:
  static constexpr std::size_t kMaxSize = 32;

  explicit Digest(DigestKind kind);
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  ~Digest();

  // False when the algorithm could not be had; every other call then fails too.
  bool ok() const { return m_state != nullptr; }
  std::size_t size() const;

  bool Update(const void* bytes, std::size_t length);
  // Writes size() bytes to `out` and starts a new digest of the same kind.
  bool Finish(unsigned char* out);
  // Finish as lower-case hexadecimal digits; empty on failure.
  std::string FinishHex();

 private:
  const DigestKind m_kind;
  void* m_state = nullptr;
};

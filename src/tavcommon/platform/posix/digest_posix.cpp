/*
 * Keeps an OpenSSL digest context behind the opaque state pointer. The pointer is null when set-up
 * failed, which makes Update and Finish return false.
 */
#include <openssl/evp.h>

#include "tavcommon/platform/digest.h"

namespace {

const EVP_MD* Algorithm(DigestKind kind) {
  return kind == DigestKind::kMd5 ? EVP_md5() : EVP_sha256();
}

EVP_MD_CTX* Context(void* state) { return static_cast<EVP_MD_CTX*>(state); }

}  // namespace

Digest::Digest(DigestKind kind) : m_kind(kind) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context && EVP_DigestInit_ex(context, Algorithm(kind), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    context = nullptr;
  }
  m_state = context;
}

Digest::~Digest() { EVP_MD_CTX_free(Context(m_state)); }

// Neither size may exceed kMaxSize, which is the length of FinishHex's buffer.
std::size_t Digest::size() const { return m_kind == DigestKind::kMd5 ? 16 : 32; }

bool Digest::Update(const void* bytes, std::size_t length) {
  return m_state && EVP_DigestUpdate(Context(m_state), bytes, length) == 1;
}

bool Digest::Finish(unsigned char* out) {
  if (!m_state) return false;
  const bool ok = EVP_DigestFinal_ex(Context(m_state), out, nullptr) == 1;
  // A finalised context takes no more data until it is initialised again. That happens even when
  // finalising failed, and the result is true only if both steps succeeded.
  return EVP_DigestInit_ex(Context(m_state), Algorithm(m_kind), nullptr) == 1 && ok;
}

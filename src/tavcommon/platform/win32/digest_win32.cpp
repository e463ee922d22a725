#include "tavcommon/platform/digest.h"
#include "tavcommon/platform/win32/wide_text.h"
// After windows.h, which declares the types it uses.
#include <bcrypt.h>

namespace {

// The digest's algorithm provider and its hash object. BCrypt keeps the object's state in
// memory it allocates itself when none is given (Windows 7 and later).
struct State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

bool Begin(State& state) {
  return BCRYPT_SUCCESS(BCryptCreateHash(state.algorithm, &state.hash, nullptr, 0, nullptr, 0, 0));
}

State* Of(void* state) { return static_cast<State*>(state); }

}  // namespace

Digest::Digest(DigestKind kind) : m_kind(kind) {
  State* state = new State;
  const wchar_t* name = kind == DigestKind::kMd5 ? BCRYPT_MD5_ALGORITHM : BCRYPT_SHA256_ALGORITHM;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state->algorithm, name, nullptr, 0))) {
    delete state;
    return;
  }
  if (!Begin(*state)) {
    BCryptCloseAlgorithmProvider(state->algorithm, 0);
    delete state;
    return;
  }
  m_state = state;
}

Digest::~Digest() {
  State* state = Of(m_state);
  if (!state) return;
  if (state->hash) BCryptDestroyHash(state->hash);
  BCryptCloseAlgorithmProvider(state->algorithm, 0);
  delete state;
}

std::size_t Digest::size() const { return m_kind == DigestKind::kMd5 ? 16 : 32; }

bool Digest::Update(const void* bytes, std::size_t length) {
  State* state = Of(m_state);
  if (!state || !state->hash) return false;
  const unsigned char* at = static_cast<const unsigned char*>(bytes);
  while (length > 0) {  // BCryptHashData counts in a ULONG
    const ULONG part = static_cast<ULONG>(length < (1u << 30) ? length : (1u << 30));
    if (!BCRYPT_SUCCESS(BCryptHashData(state->hash, const_cast<PUCHAR>(at), part, 0))) {
      return false;
    }
    at += part;
    length -= part;
  }
  return true;
}

bool Digest::Finish(unsigned char* out) {
  State* state = Of(m_state);
  if (!state || !state->hash) return false;
  const bool ok = BCRYPT_SUCCESS(BCryptFinishHash(state->hash, out, static_cast<ULONG>(size()), 0));
  // A finished hash object cannot be used again: a fresh one starts the next digest.
  BCryptDestroyHash(state->hash);
  state->hash = nullptr;
  return Begin(*state) && ok;
}

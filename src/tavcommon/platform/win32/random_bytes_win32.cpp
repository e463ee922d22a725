#include "tavcommon/platform/random_bytes.h"
#include "tavcommon/platform/win32/wide_text.h"
// After windows.h, which declares the types it uses.
#include <bcrypt.h>

bool FillRandomBytes(unsigned char* bytes, std::size_t length) {
  return length <= 0xffffffffu &&
         BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(length),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

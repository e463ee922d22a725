#include <openssl/rand.h>

#include <climits>

#include "tavcommon/platform/random_bytes.h"

bool FillRandomBytes(unsigned char* bytes, std::size_t length) {
  return length <= INT_MAX && RAND_bytes(bytes, static_cast<int>(length)) == 1;
}

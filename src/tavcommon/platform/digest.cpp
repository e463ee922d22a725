/*
 * Turns a finished digest into two hexadecimal digits per byte, high half first: 0xA7 becomes
 * "a7".
 */
#include "tavcommon/platform/digest.h"

std::string Digest::FinishHex() {
  unsigned char bytes[kMaxSize];
  if (!Finish(bytes)) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size(); ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

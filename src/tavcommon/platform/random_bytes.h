#pragma once
// Bytes from the system's cryptographic random source: OpenSSL's on POSIX,
// BCryptGenRandom's on Windows.

#include <cstddef>

bool FillRandomBytes(unsigned char* bytes, std::size_t length);

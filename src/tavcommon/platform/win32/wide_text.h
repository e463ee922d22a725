#pragma once
// Text at the Win32 boundary: the platform layer takes and returns UTF-8 and calls the
// wide-character API with UTF-16. Text that is not valid UTF-8 (or UTF-16) converts to the
// empty string, which every caller treats as a failure, so that a malformed name never turns
// into a different, valid one by character replacement.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

inline std::wstring Widen(const std::string& text) {
  if (text.empty() || text.size() > 0x7fffffff) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, &wide[0], length);
  return wide;
}

inline std::string Narrow(const std::wstring& text) {
  if (text.empty() || text.size() > 0x7fffffff) return std::string();
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr,
                                         0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, &narrow[0], length, nullptr,
                      nullptr);
  return narrow;
}

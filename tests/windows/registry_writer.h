#pragma once
// Writing registry keys for the Windows suites, with the real API in Wine's private prefix.
// A written tree is removed again when its owner goes.

#include <string>
#include <vector>

#include "tavcommon/platform/win32/wide_text.h"

class WrittenKey {
 public:
  // Creates (or opens) HKLM\path in the view (KEY_WOW64_64KEY or KEY_WOW64_32KEY).
  WrittenKey(const std::wstring& path, REGSAM view) : m_path(path), m_view(view) {
    m_ok = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view,
                           nullptr, &m_key, nullptr) == ERROR_SUCCESS;
  }
  ~WrittenKey() {
    if (m_key) RegCloseKey(m_key);
    if (m_removeOnExit) RemoveTree(m_path, m_view);
  }
  WrittenKey(const WrittenKey&) = delete;
  WrittenKey& operator=(const WrittenKey&) = delete;

  bool ok() const { return m_ok; }
  void KeepOnExit() { m_removeOnExit = false; }

  bool SetString(const std::wstring& name, const std::wstring& value, DWORD type = REG_SZ) {
    return RegSetValueExW(
               m_key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  bool SetDword(const std::wstring& name, DWORD value) {
    return RegSetValueExW(m_key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value)) == ERROR_SUCCESS;
  }

  static void RemoveTree(const std::wstring& path, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) !=
        ERROR_SUCCESS) {
      return;
    }
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), view, 0);
  }

 private:
  std::wstring m_path;
  REGSAM m_view;
  HKEY m_key = nullptr;
  bool m_ok = false;
  bool m_removeOnExit = true;
};

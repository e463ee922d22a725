#pragma once
// An open registry key, closed with its owner, and the reads the platform layer needs: sub-key
// names in the order the API enumerates them, string values and double-word values. Names and
// strings are UTF-16 here; the callers convert at their own interface.

#include <string>
#include <vector>

#include "tavcommon/platform/win32/wide_text.h"

class RegistryKey {
 public:
  // Opens root\path for reading; `view` is KEY_WOW64_64KEY or KEY_WOW64_32KEY.
  RegistryKey(HKEY root, const std::wstring& path, REGSAM view) {
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &m_key) != ERROR_SUCCESS) {
      m_key = nullptr;
    }
  }
  ~RegistryKey() {
    if (m_key) RegCloseKey(m_key);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  bool IsOpen() const { return m_key != nullptr; }
  HKEY Handle() const { return m_key; }

  // Sub-key names in enumeration order; a name that changes under the walk ends it.
  std::vector<std::wstring> SubKeys() const {
    std::vector<std::wstring> names;
    if (!m_key) return names;
    // A key name has at most 255 characters.
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
      DWORD length = sizeof(name) / sizeof(name[0]);
      const LONG rc =
          RegEnumKeyExW(m_key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (rc != ERROR_SUCCESS) break;
      names.emplace_back(name, length);
    }
    return names;
  }

  // A REG_SZ or REG_EXPAND_SZ value (not expanded) up to its first NUL; false when the value is
  // missing, of another type, or larger than `maxBytes`.
  bool ReadString(const std::wstring& valueName, std::wstring& value,
                  DWORD maxBytes = 1 << 20) const {
    if (!m_key) return false;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(m_key, valueName.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size > maxBytes) {
      return false;
    }
    std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegQueryValueExW(m_key, valueName.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(&buffer[0]), &got) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
      return false;  // changed meanwhile: unreadable
    }
    buffer.resize(got / sizeof(wchar_t));
    const std::size_t end = buffer.find(L'\0');
    value = end == std::wstring::npos ? buffer : buffer.substr(0, end);
    return true;
  }

  bool ReadDword(const std::wstring& valueName, DWORD& value) const {
    if (!m_key) return false;
    DWORD type = 0;
    DWORD size = sizeof(value);
    return RegQueryValueExW(m_key, valueName.c_str(), nullptr, &type,
                            reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof(value);
  }

 private:
  HKEY m_key = nullptr;
};

#pragma once
// Read-only view of the vendor's product keys under HKEY_LOCAL_MACHINE\Software\Quarlo.
// Windows: the registry itself, through its native 64-bit view and its 32-bit view
// (Software\WOW6432Node\Quarlo). POSIX: INI files under the `registry_root` setting,
// <root>/HKLM/Software/Quarlo/<name>.ini for the native view and
// <root>/HKLM/Software/WOW6432Node/Quarlo/<name>.ini for the 32-bit view, with string values in
// the root section. Names and values are UTF-8.

#include <string>
#include <vector>

enum class RegistryView { Wow32, Native };

// Longest value that fits the reader's buffer; longer values read as empty.
constexpr std::size_t kRegistryValueBuffer = 780;

// Sub-key names of "Software\Quarlo" in the view, in the registry's enumeration order (on POSIX
// byte order of the names). Missing root: none.
std::vector<std::string> RegistrySubKeys(RegistryView view);

// A string value of a sub-key; empty when missing, unreadable or 780 bytes or longer.
std::string RegistryReadString(RegistryView view, const std::string& subKey,
                               const std::string& valueName);

#pragma once
// Names the product's file system takes as they are. POSIX: every name (control characters
// and "\" are refused by the callers on every platform). Windows refuses, in any case:
// - control characters and the characters < > " | ? * that no Windows name holds;
// - ":", which would name an alternate data stream of the file before it;
// - a trailing dot or space, which the Win32 layer strips, so the name would reach another file;
// - the reserved device names CON, PRN, AUX, NUL, COM0-COM9 and LPT0-LPT9 (the digit also as
//   a superscript), in any case, also with an extension ("NUL.txt") or trailing spaces before
//   it, which open the device instead of a file;
// - a name in the 8.3 form holding a "~" ("PROGRA~1"), which may be the short name of another
//   entry and open that one.

#include <string>

// True when the one component `name` may be created and opened as a file or folder of its own.
bool PlatformTakesName(const std::string& name);

// The form of `relative` under which the product's file system finds it: POSIX the path itself;
// Windows in upper case, names there comparing without regard to case. Two staged paths of one
// form would be one file in the product.
std::string PlatformNameKey(const std::string& relative);

// True when `path` ("/" separators) is absolute: POSIX from "/"; Windows from a drive letter
// ("C:/"), never a share ("//server/") or a device path.
bool IsAbsolutePath(const std::string& path);

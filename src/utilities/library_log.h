#pragma once
// The library's own log, "utilities.log" in the folder handed to the factory's Init: one
// time-stamped line per call. Nothing is written before Init names the folder.

#include <string>

namespace utilities {

void SetLogFile(const std::string& path);
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace utilities

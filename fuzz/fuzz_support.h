#pragma once
// What the fuzz targets share. Each target feeds its input to the updater's code the way the
// updater receives it: a file on disk where the code reads a file, a string where it reads an
// answer body. Files live in a temporary folder private to the process.

#include <cstddef>
#include <cstdint>
#include <string>

// The process's own temporary folder, ending in "/"; removed when the process ends normally.
const std::string& FuzzFolder();

// FuzzFolder() + name, emptied (made when missing); ends in "/".
std::string FreshFolder(const std::string& name);

// Writes the input bytes to `path` and returns it.
std::string WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size);

// Sends stdout to /dev/null: the code under test prints progress there on every input, and
// libFuzzer reports on stderr.
void SilenceStdout();

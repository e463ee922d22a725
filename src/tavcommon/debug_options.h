#pragma once
// The developer's debug options file: an INI file read once at start-up and asked yes/no
// questions by "section.name" keys.

#include <memory>
#include <string>

class DebugOptions {
 public:
  // The instance, or null before the first LoadDebugOptions.
  static DebugOptions* Get();

  // Reads `path`. The program's own options are made by LoadDebugOptions and live until the
  // process ends; a separate instance reads a file without touching them.
  explicit DebugOptions(std::string path);
  ~DebugOptions();
  DebugOptions(const DebugOptions&) = delete;
  DebugOptions& operator=(const DebugOptions&) = delete;

  // True when the key's value reads as the integer 1 ("0x" values are hexadecimal).
  bool IsEnabled(const std::string& key) const;

  const std::string& Path() const { return m_path; }
  bool IsLoaded() const { return m_loaded; }

 private:
  struct Data;

  std::string m_path;
  bool m_loaded = false;
  std::unique_ptr<Data> m_data;
};

// The first call creates the options from `path` and returns true; later calls return false.
bool LoadDebugOptions(const std::string& path);

// Asks the loaded options; false before they were loaded.
bool IsEnabled(const std::string& key);

// The key of the one switch this program asks.
inline constexpr const char kPseudoUpdateKey[] = "live_update.pseudo_update";

/*
 * Reads an INI file through ReadDocumentFile's checks and answers yes/no switches from it.
 * LoadDebugOptions makes the one global instance under a mutex and it is never deleted, so the
 * pointer from Get stays usable after the lock is released.
 */
#include "tavcommon/debug_options.h"

#include <SimpleIni.h>

#include <cstdlib>
#include <mutex>

#include "tavcommon/document_limits.h"
#include "tavcommon/log.h"

struct DebugOptions::Data {
  CSimpleIniA ini{false, true, true};  // ANSI, multi-key, multi-line values
};

namespace {
DebugOptions* g_options = nullptr;
std::mutex g_createLock;

// Hexadecimal after "0x"/"0X", else decimal; 0 unless the whole value is the number.
long ParseWholeInteger(const std::string& value) {
  if (value.empty()) return 0;
  // "0x01" gives 1. A bare "0x" is too short to count as hexadecimal, and the decimal reading
  // stops at the "x", giving 0.
  const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
  const char* digits = value.c_str() + (hex ? 2 : 0);
  char* end = nullptr;
  const long number = std::strtol(digits, &end, hex ? 16 : 10);
  if (end == digits || *end != '\0') return 0;
  return number;
}
}  // namespace

DebugOptions::DebugOptions(std::string path)
    : m_path(std::move(path)), m_data(std::make_unique<Data>()) {
  std::string text;
  std::string reason;
  if (ReadDocumentFile(DocumentKind::kDebugOptions, m_path, text, &reason)) {
    m_loaded = m_data->ini.LoadData(text) >= 0;
  } else if (!reason.empty()) {
    // An empty reason means the file could not be read, for instance because it is absent; that
    // passes without a log line.
    LogPrintf("Debug options refused: %s\n", reason.c_str());
  }
}

DebugOptions::~DebugOptions() = default;

DebugOptions* DebugOptions::Get() {
  std::lock_guard<std::mutex> lock(g_createLock);
  return g_options;
}

bool DebugOptions::IsEnabled(const std::string& key) const {
  if (!m_loaded || key.empty()) return false;
  // Only the first dot splits: "a.b.c" is the name "b.c" in section "a", and a key without a dot
  // is looked up in "root".
  const std::size_t dot = key.find('.');
  const std::string section = dot == std::string::npos ? "root" : key.substr(0, dot);
  const std::string name = dot == std::string::npos ? key : key.substr(dot + 1);
  const char* value = m_data->ini.GetValue(section.c_str(), name.c_str());
  return value && ParseWholeInteger(value) == 1;
}

bool LoadDebugOptions(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_createLock);
  if (g_options) return false;
  g_options = new DebugOptions(path);
  return true;
}

bool IsEnabled(const std::string& key) {
  const DebugOptions* options = DebugOptions::Get();
  return options && options->IsEnabled(key);
}

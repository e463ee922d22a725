#include "utilities/data_stats.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "tavcommon/ca_file_trust.h"
#include "tavcommon/platform/file_system.h"
#include "tavcommon/platform/random_bytes.h"
#include "utilities/library_log.h"

namespace utilities {
namespace {

using Json = nlohmann::ordered_json;

// A fixed-width text field of the init record, read up to its first zero byte.
template <std::size_t N>
std::string Field(const char (&field)[N]) {
  std::size_t length = 0;
  while (length < N && field[length] != '\0') ++length;
  return std::string(field, length);
}

// Must be created with new, because Release deletes the object; neither the record nor its text
// may be used afterwards. Members keep their insertion order.
class Record final : public ITavRecord {
 public:
  explicit Record(Json members) : m_members(std::move(members)) {}

  void TAV_UTILITY_CALL Release() override { delete this; }

  // The result points into m_text, so it is valid until the next Text call or Release. A later
  // Merge or AddText does not change it.
  const char* TAV_UTILITY_CALL Text() override {
    // Invalid UTF-8 from a caller is replaced rather than failing the whole record.
    m_text = m_members.dump(-1, ' ', false, Json::error_handler_t::replace);
    return m_text.c_str();
  }

  void TAV_UTILITY_CALL Merge(ITavRecord* other) override {
    // Merging a record into itself would write to the members while iterating over them.
    if (!other || other == this) return;
    // The cast relies on the other record being of this class too. A name present in both takes
    // the other's value in its old place; new names go to the end.
    for (const auto& [name, value] : static_cast<Record*>(other)->m_members.items()) {
      m_members[name] = value;
    }
  }

  void TAV_UTILITY_CALL AddText(const char* name, const char* text) override {
    if (!name) return;
    m_members[name] = text ? text : "";
  }

 private:
  Json m_members;
  std::string m_text;
};

// The name a form part takes for an attached file handed over as an open descriptor
// ("/proc/self/fd/N"): the file's own name; empty for any other path (curl uses its last part).
std::string AttachedFileName(const char* path) {
#ifdef _WIN32
  (void)path;
  return std::string();
#else
  const std::string prefix = "/proc/self/fd/";
  if (std::string(path).rfind(prefix, 0) != 0) return std::string();
  char target[4096];
  const ssize_t length = readlink(path, target, sizeof(target) - 1);
  if (length <= 0) return std::string();
  const std::string resolved(target, static_cast<std::size_t>(length));
  return resolved.substr(resolved.rfind('/') + 1);
#endif
}

}  // namespace

std::string NewUuid() {
  unsigned char bytes[16];
  if (!FillRandomBytes(bytes, sizeof(bytes))) {
    std::random_device device;
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  char text[37];
  std::snprintf(text, sizeof(text),
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

void ApplyTlsOptions(void* curlHandle) {
  CURL* handle = static_cast<CURL*>(curlHandle);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  const char* caFile = std::getenv("UTILITIES_CA_FILE");
  if (caFile && *caFile) TrustCaFile(handle, caFile);
}

void DataStats::Start() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sessionId = NewUuid();
  m_sessionStart = static_cast<long long>(std::time(nullptr));
  Log("data statistics started, session %s", m_sessionId.c_str());
}

void DataStats::SetInitInfo(const UtilityInitInfo* info) {
  if (!info) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_info = *info;
}

UtilityInitInfo DataStats::Info() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_info;
}

ITavRecord* DataStats::CreateProductRecord() {
  const UtilityInitInfo info = Info();
  return new Record(Json{{"client_type", info.clientType},
                         {"product", Field(info.productKey)},
                         {"arch", Field(info.architecture)},
                         {"version", Field(info.version)},
                         {"language", Field(info.language)}});
}

ITavRecord* DataStats::CreateSystemRecord() {
  const UtilityInitInfo info = Info();
  return new Record(Json{{"os", Field(info.osName)},
                         {"user", Field(info.userName)},
                         {"machine_id", Field(info.machineId)}});
}

ITavRecord* DataStats::CreateSessionRecord() {
  const UtilityInitInfo info = Info();
  // Taken only after Info has returned: Info locks the same non-recursive mutex, so calling it
  // under this lock would deadlock.
  std::lock_guard<std::mutex> lock(m_mutex);
  return new Record(Json{{"data_dir", Field(info.dataDirectory)},
                         {"server_domain", Field(info.serverDomain)},
                         {"session_id", m_sessionId},
                         {"session_start", m_sessionStart}});
}

int DataStats::Upload(const char* endpoint, const char* type, const char* text,
                      const char* filePath, const char* id) {
  if (!endpoint || !*endpoint || !type || !text) return kUploadBadArguments;
  const bool withFile = filePath && *filePath;
  if (withFile) {
    FILE* file = OpenStdioFile(filePath, "rb");
    if (!file) {
      Log("upload: cannot read the attached file %s", filePath);
      return kUploadNoFile;
    }
    std::fclose(file);
  }
  const std::string recordId = id && *id ? id : NewUuid();

  CURL* handle = curl_easy_init();
  if (!handle) return CURLE_FAILED_INIT;
  curl_mime* form = curl_mime_init(handle);
  auto addField = [form](const char* name, const char* value) {
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, name);
    curl_mime_data(part, value, CURL_ZERO_TERMINATED);
    return part;
  };
  addField("type", type);
  addField("id", recordId.c_str());
  addField("record", text);
  if (withFile) {
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, "file");
    curl_mime_filedata(part, filePath);
    // A caller that hands over an open descriptor ("/proc/self/fd/N") still sends the file's
    // own name.
    const std::string name = AttachedFileName(filePath);
    if (!name.empty()) curl_mime_filename(part, name.c_str());
  }

  curl_easy_setopt(handle, CURLOPT_URL, endpoint);
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(
      handle, CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t count, void*) { return size * count; });
  ApplyTlsOptions(handle);

  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_mime_free(form);
  curl_easy_cleanup(handle);

  int result = 0;
  if (code != CURLE_OK) {
    result = code;
  } else if (status < 200 || status > 299) {
    result = static_cast<int>(status);
  }
  Log("upload type %s id %s%s: %s (curl %d, http %ld)", type, recordId.c_str(),
      withFile ? " with file" : "", result == 0 ? "done" : "failed", static_cast<int>(code),
      status);
  return result;
}

}  // namespace utilities

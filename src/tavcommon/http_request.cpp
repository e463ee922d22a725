/*
 * Sends requests and collects their answers over one libcurl handle that lives as long as its
 * object. Each exchange starts with ApplyCommonOptions, which resets the handle, sets the URL, TLS
 * checks and limits and empties the response; the method then adds its own options and performs.
 * The URL, timeout and form fields stay in the object, so a repeated call sends them again. The
 * body arrives through a callback, into m_response or, for a GET, into the opened file.
 */
#include "tavcommon/http_request.h"

#include <curl/curl.h>

#include <cstdio>

#include "tavcommon/ca_file_trust.h"
#include "tavcommon/curl_global.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/platform/file_system.h"
#include "tavcommon/settings.h"

namespace {

// One CA file per brand family, looked up in this order.
const char* const kCaFileNames[] = {
    "quarlo_ca.crt",      "lumora_ca.crt",          "quarlo_office_ca.crt",  "quarlo_media_ca.crt",
    "quarlo_data_ca.crt", "quarlo_security_ca.crt", "quarlo_utility_ca.crt", "quarlo_cloud_ca.crt",
};

// File names are appended directly to the result, so a configured folder without a final separator
// gets one: "certs" becomes "certs/". The module folder is returned as it is.
std::string CaFolder() {
  std::string folder = settings::Get(settings::kCaFolder);
  if (folder.empty()) return GetModuleFolder();
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder;
}

// fwrite counts whole items, so the product is bytes, as libcurl expects. A short write, as on a
// full disk, gives a smaller number and ends the transfer with a write error.
std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

// An exception becomes an ordinary libcurl error code, so callers need only one failure path and
// still reach their cleanup.
CURLcode PerformCatching(CURL* handle) {
  try {
    return curl_easy_perform(handle);
  } catch (...) {
    LogPrintf("exception at curl_easy_perform\n");
    return CURLE_FAILED_INIT;
  }
}

}  // namespace

// If either step fails the handle stays null, and PostForm, PostJson and Get return false at once.
HttpRequest::HttpRequest() {
  if (EnsureCurlGlobalForProcess()) m_handle = curl_easy_init();
}

HttpRequest::~HttpRequest() {
  if (m_handle) curl_easy_cleanup(static_cast<CURL*>(m_handle));
}

void HttpRequest::AddFormField(const std::string& name, const std::string& value, bool isFile) {
  m_formFields.push_back({name, value, isFile});
}

std::string HttpRequest::CaFilePath(bool* found) {
  const std::string folder = CaFolder();
  std::string path;
  for (const char* name : kCaFileNames) {
    path = folder + name;
    if (FileExists(path)) {
      if (found) *found = true;
      return path;
    }
  }
  if (found) *found = false;
  return path;  // the last candidate
}

// Static because libcurl takes a plain function pointer; `self` is the object given as
// CURLOPT_WRITEDATA. No exception may unwind through libcurl's C code.
std::size_t HttpRequest::WriteToResponse(char* data, std::size_t size, std::size_t count,
                                         void* self) {
  try {
    static_cast<HttpRequest*>(self)->m_response.append(data, size * count);
    return size * count;
  } catch (...) {
    return 0;  // out of memory: libcurl ends the transfer with a write error
  }
}

// Call this before setting options of a single exchange: the reset would wipe them.
void HttpRequest::ApplyCommonOptions() {
  CURL* handle = static_cast<CURL*>(m_handle);
  curl_easy_reset(handle);  // nothing from an earlier exchange of another kind stays in force
  curl_easy_setopt(handle, CURLOPT_URL, m_url.c_str());
  // Another scheme, such as ftp, fails the transfer, whether it is in the URL or in a redirect.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");

  bool found = false;
  const std::string caFile = NativePath(CaFilePath(&found));
  if (!found) LogPrintf("crt file missing!\n");
  TrustCaFile(handle, caFile.c_str());
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);

  curl_easy_setopt(handle, CURLOPT_HEADER, 0L);
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
  // Keeps libcurl from using signals for timeouts, which are unsafe in a program with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  if (m_timeoutSeconds != 0)
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(m_timeoutSeconds));
  curl_easy_setopt(handle, CURLOPT_USERAGENT, m_userAgent.c_str());

  m_response.clear();
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpRequest::WriteToResponse);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
}

// True means an answer came, whatever its status: a 404 is logged, returns true and leaves its
// body in m_response.
bool HttpRequest::PerformPost() {
  CURL* handle = static_cast<CURL*>(m_handle);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  const CURLcode code = PerformCatching(handle);
  if (code != CURLE_OK) {
    LogPrintf("error curl post: %s\n", curl_easy_strerror(code));
    return false;
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status != 0 && status != 200) LogPrintf("http status code: %ld\n", status);
  return true;
}

bool HttpRequest::PostForm() {
  if (!m_handle) return false;
  CURL* handle = static_cast<CURL*>(m_handle);
  ApplyCommonOptions();
  curl_mime* form = curl_mime_init(handle);
  for (const HttpFormField& field : m_formFields) {
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, field.name.c_str());
    if (field.isFile) {
      // A missing file makes the transfer fail with libcurl's read error.
      curl_mime_filedata(part, NativePath(field.value).c_str());
    } else {
      curl_mime_data(part, field.value.data(), field.value.size());
    }
  }
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);
  const bool ok = PerformPost();
  // Detached before it is freed, so the handle keeps no dangling pointer.
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, nullptr);
  curl_mime_free(form);
  return ok;
}

bool HttpRequest::PostJson(const std::string& body) {
  if (!m_handle) return false;
  CURL* handle = static_cast<CURL*>(m_handle);
  ApplyCommonOptions();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "charsets: utf-8");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps this pointer without copying, so `body` must stay unchanged until PerformPost
  // returns. The explicit size lets it contain NUL bytes.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  const bool ok = PerformPost();
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  return ok;
}

bool HttpRequest::Get() {
  if (!m_handle) return false;
  CURL* handle = static_cast<CURL*>(m_handle);
  ApplyCommonOptions();
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  // Opening empties an existing file before the transfer, so a failed GET leaves it empty or
  // partial.
  FILE* file = OpenStdioFile(NativePath(m_outputPath), "wb");
  if (file) {
    // Overrides the callback set by ApplyCommonOptions.
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteToFile);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, file);
  }
  const CURLcode code = PerformCatching(handle);
  if (file) std::fclose(file);
  if (code != CURLE_OK) {
    LogPrintf("error curl get: %s\n", curl_easy_strerror(code));
    return false;
  }
  return true;
}

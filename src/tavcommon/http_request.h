#pragma once
// One HTTP(S) exchange with the vendor's servers over a libcurl easy handle: a multipart form
// POST, a JSON POST or a GET into a file. An object is built, filled and performed (possibly
// several times) by one caller on one thread. Transport failures are logged and reported as
// false; HTTP status codes are left to the caller to judge.

#include <cstdint>
#include <string>
#include <vector>

struct HttpFormField {
  std::string name;
  std::string value;    // the part's content, or the path of the file to send
  bool isFile = false;  // send the named file's content, with its file name
};

class HttpRequest {
 public:
  HttpRequest();
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  void SetUrl(const std::string& url) { m_url = url; }
  // Whole-transfer limit in seconds; 0: none.
  void SetTimeout(std::uint32_t seconds) { m_timeoutSeconds = seconds; }
  void SetOutputPath(const std::string& path) { m_outputPath = path; }
  void AddFormField(const std::string& name, const std::string& value, bool isFile);
  void ClearFormFields() { m_formFields.clear(); }

  // Multipart form POST of the fields, in the order they were added. No redirects.
  bool PostForm();
  // POST of `body`, exactly as given, as application/json. No redirects.
  bool PostJson(const std::string& body);
  // GET into the output path (replaced), or into the response when the file cannot be
  // opened. Follows at most 5 redirects. The HTTP status is not examined.
  bool Get();

  // The body of the last exchange (empty when a GET wrote it to the file).
  std::string ResponseText() const { return m_response; }

  // The CA certificate file for TLS verification: the first of the built-in names that exists
  // in the folder named by the setting ca_folder (default: the program's folder); when none
  // exists, the path of the last name, which makes HTTPS fail.
  static std::string CaFilePath(bool* found = nullptr);

 private:
  void ApplyCommonOptions();
  bool PerformPost();  // shared tail of the two POSTs
  static std::size_t WriteToResponse(char* data, std::size_t size, std::size_t count, void* self);

  void* m_handle = nullptr;  // CURL*
  std::string m_url;
  std::string m_userAgent = "Quarlo";
  std::uint32_t m_timeoutSeconds = 0;
  std::vector<HttpFormField> m_formFields;
  std::string m_outputPath;
  std::string m_response;
};

#pragma once
// A request as the test server received it, and what tests count over a list of them.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Orders header names without regard to case, as HTTP compares them.
struct HeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::multimap<std::string, std::string, HeaderNameLess>;

// One part of a multipart form that carried a file name.
struct UploadedFile {
  std::string field;     // the part's name
  std::string fileName;  // the file name the client sent
  std::string content;
  std::string contentType;
};

struct RecordedRequest {
  std::string method;                                  // "GET", "POST", ...
  std::string path;                                    // without the query
  HeaderMap headers;                                   // names compare case-insensitively
  std::multimap<std::string, std::string> params;      // query and url-encoded form fields
  std::multimap<std::string, std::string> formFields;  // multipart parts without a file name
  std::vector<UploadedFile> files;                     // multipart parts with a file name
  std::string body;     // raw body (JSON, url-encoded forms; empty for multipart)
  int remotePort = -1;  // tells the client's connections apart

  // The first value of a header, "" when absent (e.g. Header("Range")).
  std::string Header(const std::string& name) const;
  // The first multipart text field of that name, "" when absent.
  std::string FormField(const std::string& name) const;
};

// Those of `requests` made to `path`, in their order.
std::vector<RecordedRequest> RequestsTo(std::vector<RecordedRequest> requests,
                                        const std::string& path);

// Bytes asked for by these requests: a "bytes=A-B" or "bytes=A-" range counts its length, a
// request without a range the whole `size`.
std::int64_t RequestedBytes(const std::vector<RecordedRequest>& requests, std::int64_t size);

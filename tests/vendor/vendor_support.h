#pragma once
// Helpers of the vendor-side suites: running liveupdate-tool, the demo server as a real
// process, file trees, and a throw-away code-signing certificate.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct ToolResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs liveupdate-tool from LIVEUPDATE_BIN_DIR with the arguments, capturing both streams.
ToolResult RunTool(const std::vector<std::string>& args);

// A file tree: relative path -> content; a path ending in "/" is an (empty) folder.
using Tree = std::map<std::string, std::string>;
void WriteTree(const std::string& root, const Tree& tree);
// Regular files and folders below root ("/" ends folder names); links are listed as "@name".
Tree ReadTree(const std::string& root);
// Copies every regular file below `from` into `to`, creating folders.
void CopyTree(const std::string& from, const std::string& to);

// `liveupdate-tool serve` on a free port of 127.0.0.1, stopped with SIGTERM at destruction.
class ServeProcess {
 public:
  explicit ServeProcess(const std::string& releaseDir, const std::vector<std::string>& extra = {});
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  bool started() const { return !m_url.empty(); }
  // "http://127.0.0.1:PORT/"
  const std::string& url() const { return m_url; }
  // Stops the server; returns its exit code and everything it printed.
  int Stop(std::string* output = nullptr);

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_url;
  std::string m_output;
};

// A CA certificate (PEM, the trust store) and two signers issued by it: one for code signing
// and one without that usage. Made in memory with OpenSSL when a test runs.
struct SigningFiles {
  std::string caCert;
  std::string key, cert;              // code signing
  std::string otherKey, otherCert;    // TLS server usage only
};
SigningFiles MakeSigningFiles(const std::string& folder);

// Points the settings (trust_store) at `caCertPath`, and names the shared test CA as the vendor
// (trusted_signers), through a settings file in `folder`.
void UseTrustStore(const std::string& folder, const std::string& caCertPath);

#pragma once
// A throw-away certificate authority for TLS tests. Keys and certificates are made in memory
// when a test runs (EC P-256, valid from an hour ago for a day); nothing secret is stored in
// the tree. The CA issues server certificates that name 127.0.0.1 and "localhost", so an
// HTTPS client that trusts the CA file accepts the local test server.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// A certificate together with its private key.
struct KeyAndCert {
  EvpPkeyPtr key;
  X509Ptr cert;
};

class TestCa {
 public:
  // Makes a new CA key and self-signed CA certificate. Throws std::runtime_error when
  // OpenSSL fails.
  TestCa();

  // One CA per process, made on first use; the HTTPS test server uses it.
  static const TestCa& Shared();

  // A server certificate signed by this CA, with subject alternative names
  // IP:127.0.0.1 and DNS:localhost.
  KeyAndCert IssueServerCert() const;

  // A certificate for signing files, with the given extended key usage ("codeSigning",
  // "serverAuth", ...; empty: no extended key usage at all).
  KeyAndCert IssueSigningCert(const std::string& extendedKeyUsage) const;
  // Writes a key and its certificate as PEM files. Returns false when either cannot be written.
  static bool WritePem(const KeyAndCert& issued, const std::string& keyPath,
                       const std::string& certPath);

  // Writes a detached DER signature of `file` by `signer` to `file` + ".p7s", whatever the
  // signer's certificate allows (tests use it to make signatures that must be refused).
  static bool SignFile(const KeyAndCert& signer, const std::string& file);

  // The CA certificate in PEM form, as a client's CA file holds it.
  std::string CertPem() const;
  // The SHA-256 fingerprint of the CA certificate as the setting trusted_signers takes it:
  // 32 upper-case hexadecimal bytes separated by ":".
  std::string Fingerprint() const;
  // Writes CertPem() to `path`, replacing the file. Returns false when it cannot be written.
  bool WriteCertPem(const std::string& path) const;

 private:
  KeyAndCert m_ca;
};

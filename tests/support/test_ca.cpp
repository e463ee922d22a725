/*
 * Builds X.509 certificates in memory with OpenSSL and uses them to issue, sign and export. Each
 * certificate follows the same path: a fresh key, an unsigned certificate around it, the issuer
 * name, the extensions and last the signature by the CA key. The CA signs itself first, and the
 * certificates issued later take their issuer name and key identifier from it. Failures while
 * building throw through Check, while the functions that write files report them as false.
 */
#include "support/test_ca.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

EvpPkeyPtr NewKey() {
  EvpPkeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

// `issuer` and `cert` give OpenSSL the context for values it has to compute: "hash" is derived
// from the public key of `cert`, and "keyid:always" copies the subject key identifier of `issuer`.
// So the public key must be set before this call, and the issuer must already carry its own
// identifier.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  // X509_add_ext stores a copy, so the extension is freed here in either case, and before Check
  // can throw, which would leak it.
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  Check(added, "adding an extension");
}

// A certificate for `key` with the given common name, valid from an hour ago for a day,
// not yet signed.
X509Ptr NewCert(EVP_PKEY* key, const char* commonName) {
  // Shared by all CAs of the process and atomic, so no two certificates get the same serial
  // number, even when made on different threads.
  static std::atomic<long> serial{1};
  X509Ptr cert(X509_new());
  Check(cert != nullptr, "X509_new");
  // X.509 versions count from zero: 2 means version 3, the one that allows extensions.
  Check(X509_set_version(cert.get(), 2) == 1, "version");
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Starting an hour back keeps the certificate valid for a peer whose clock runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  Check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  // This pointer belongs to the certificate, so the entries below change the subject in place and
  // nothing has to be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("liveUpdate tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  return cert;
}

}  // namespace

TestCa::TestCa() {
  m_ca.key = NewKey();
  m_ca.cert = NewCert(m_ca.key.get(), "liveUpdate test CA");
  X509* cert = m_ca.cert.get();
  // Issuer and subject are the same name, which marks the certificate as self-signed.
  Check(X509_set_issuer_name(cert, X509_get_subject_name(cert)) == 1, "issuer");
  AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Has to be present before anything is issued, because the authority key identifier of the
  // issued certificates is read from it.
  AddExtension(cert, cert, NID_subject_key_identifier, "hash");
  // Signing comes last since the signature covers the name, key and extensions set above.
  // X509_sign returns the signature's length, so success is any value above zero.
  Check(X509_sign(cert, m_ca.key.get(), EVP_sha256()) > 0, "signing the CA");
}

const TestCa& TestCa::Shared() {
  // Initialised once, even when several threads get here together. If the constructor throws, the
  // next call tries again.
  static const TestCa ca;
  return ca;
}

KeyAndCert TestCa::IssueServerCert() const {
  KeyAndCert issued;
  issued.key = NewKey();
  issued.cert = NewCert(issued.key.get(), "127.0.0.1");
  X509* cert = issued.cert.get();
  X509* issuer = m_ca.cert.get();
  Check(X509_set_issuer_name(cert, X509_get_subject_name(issuer)) == 1, "issuer");
  AddExtension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  AddExtension(cert, issuer, NID_ext_key_usage, "serverAuth");
  AddExtension(cert, issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  AddExtension(cert, issuer, NID_authority_key_identifier, "keyid:always");
  Check(X509_sign(cert, m_ca.key.get(), EVP_sha256()) > 0, "signing the server certificate");
  return issued;
}

KeyAndCert TestCa::IssueSigningCert(const std::string& extendedKeyUsage) const {
  KeyAndCert issued;
  issued.key = NewKey();
  issued.cert = NewCert(issued.key.get(), "liveUpdate test signer");
  X509* cert = issued.cert.get();
  X509* issuer = m_ca.cert.get();
  Check(X509_set_issuer_name(cert, X509_get_subject_name(issuer)) == 1, "issuer");
  AddExtension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert, issuer, NID_key_usage, "critical,digitalSignature");
  // An empty string must not reach AddExtension: leaving the extension out means no restriction on
  // usage, which is a case of its own.
  if (!extendedKeyUsage.empty()) {
    AddExtension(cert, issuer, NID_ext_key_usage, extendedKeyUsage.c_str());
  }
  AddExtension(cert, issuer, NID_authority_key_identifier, "keyid:always");
  Check(X509_sign(cert, m_ca.key.get(), EVP_sha256()) > 0, "signing the signer certificate");
  return issued;
}

bool TestCa::WritePem(const KeyAndCert& issued, const std::string& keyPath,
                      const std::string& certPath) {
  bool ok = true;
  if (FILE* key = std::fopen(keyPath.c_str(), "wb")) {
    ok = PEM_write_PrivateKey(key, issued.key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose stands before `ok` so that the file is closed even after a failed write. Its result
    // counts because buffered bytes may not reach the disk until then.
    ok = std::fclose(key) == 0 && ok;
  } else {
    ok = false;
  }
  // Attempted even when the key failed. `ok` carries the earlier failure through, so a good
  // certificate cannot hide it.
  if (FILE* cert = std::fopen(certPath.c_str(), "wb")) {
    ok = PEM_write_X509(cert, issued.cert.get()) == 1 && ok;
    ok = std::fclose(cert) == 0 && ok;
  } else {
    ok = false;
  }
  return ok;
}

bool TestCa::SignFile(const KeyAndCert& signer, const std::string& file) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(file.c_str(), "rb"), &BIO_free);
  if (!in) return false;
  // CMS_DETACHED keeps the file's content out of the signature, and CMS_BINARY signs the bytes as
  // they are, without converting line ends as for MIME text.
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      CMS_sign(signer.cert.get(), signer.key.get(), nullptr, in.get(),
               CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP),
      &CMS_ContentInfo_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file((file + ".p7s").c_str(), "wb"),
                                                &BIO_free);
  return cms && out && i2d_CMS_bio(out.get(), cms.get()) == 1;
}

std::string TestCa::CertPem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  Check(bio && PEM_write_bio_X509(bio.get(), m_ca.cert.get()) == 1, "PEM output");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own buffer, so the string is copied before `bio` goes out of
  // scope.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string TestCa::Fingerprint() const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  Check(X509_digest(m_ca.cert.get(), EVP_sha256(), digest, &length) == 1, "certificate digest");
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // Room for ":", two digits and the terminating zero. The first byte has no colon, so 32 digest
    // bytes give 32 * 2 + 31 = 95 characters.
    char byte[4];
    std::snprintf(byte, sizeof(byte), i ? ":%02X" : "%02X", digest[i]);
    text += byte;
  }
  return text;
}

bool TestCa::WriteCertPem(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << CertPem();
  // Flushing here makes a late write error show in the result. A file that could not be opened
  // also gives false, as the stream stays in its failed state.
  return static_cast<bool>(out.flush());
}

/*
 * Verifies a file's detached CMS signature with OpenSSL; the first check that fails ends the run
 * and supplies the reason. The vendor list is read first, since it decides whether a package can
 * be accepted at all, and the trust store is built from the settings anew for each call.
 * CMS_verify ties the file's bytes to a signer and the signer to the store. Only then are the
 * signers tested for code-signing usage and, when a vendor is named, for a vendor certificate in a
 * chain built again from the same store.
 */
#include <dirent.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "tavcommon/file_rules.h"
#include "tavcommon/openssl_handles.h"
#include "tavcommon/platform/code_signature.h"
#include "tavcommon/settings.h"
#include "tavcommon/trusted_signers.h"

namespace {

using StorePtr = std::unique_ptr<X509_STORE, OpenSslDeleter<X509_STORE, X509_STORE_free>>;

// For the stack from CMS_get0_signers, which owns only its array: the certificates belong to the
// CMS structure, and freeing them here would release them twice.
void FreeCertStack(STACK_OF(X509) * stack) { sk_X509_free(stack); }
// For the stack from CMS_get1_certs, which holds a reference to each certificate that must be
// released with it.
void FreeCertificates(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
using CertStackPtr = std::unique_ptr<STACK_OF(X509), OpenSslDeleter<STACK_OF(X509), FreeCertStack>>;

bool HasCertificateExtension(const std::string& name) {
  for (const char* extension : {".pem", ".crt"}) {
    const std::string suffix = extension;
    // Strictly longer, so a file named just ".pem" is not taken. The comparison is case-sensitive:
    // "ca.PEM" is passed over.
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

// A folder of CA certificates: OpenSSL's hashed form (NAME.0 links, looked up on demand) and,
// as well, every "*.pem" and "*.crt" file in it, read now, so that a plain folder of PEM files
// works too. A certificate found both ways is kept once.
int LoadFolder(X509_STORE* store, const std::string& folder) {
  if (X509_STORE_load_locations(store, nullptr, folder.c_str()) != 1) return 0;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> files;
  while (const dirent* entry = readdir(dir)) {
    if (HasCertificateExtension(entry->d_name)) files.push_back(folder + "/" + entry->d_name);
  }
  closedir(dir);
  // readdir promises no order; sorting makes the load order, and which unreadable file is met
  // first, repeatable.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    struct stat st;
    // A folder named "old.pem" or a dangling link is skipped, but a regular file that does not
    // load fails the whole store.
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (X509_STORE_load_file(store, file.c_str()) != 1) return 0;
  }
  return 1;
}

StorePtr LoadTrustStore(std::string& reason) {
  StorePtr store(X509_STORE_new());
  if (!store) return nullptr;
  const std::string location = settings::Get(settings::kTrustStore);
  int loaded;
  if (location.empty()) {
    loaded = X509_STORE_set_default_paths(store.get());
  } else if (DirectoryExists(location)) {
    loaded = LoadFolder(store.get(), NativePath(location));
  } else {
    loaded = X509_STORE_load_locations(store.get(), NativePath(location).c_str(), nullptr);
  }
  if (loaded != 1) {
    reason = OpenSslError(("cannot load the trust store " + location).c_str());
    return nullptr;
  }
  // The chain is checked for any purpose here; the signer's usage is checked below.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  return store;
}

CertFingerprint FingerprintOf(X509* cert) {
  CertFingerprint fingerprint{};
  unsigned int length = 0;
  if (X509_digest(cert, EVP_sha256(), fingerprint.data(), &length) != 1 ||
      length != fingerprint.size()) {
    return CertFingerprint{};
  }
  return fingerprint;
}

// Whether the chain that the trust store builds for `signer` (with the certificates the
// signature carries as intermediates) holds one of the vendor's certificates.
bool ChainHoldsVendor(X509_STORE* store, X509* signer, CMS_ContentInfo* cms,
                      const std::vector<CertFingerprint>& vendor) {
  // The chain is built a second time here because CMS_verify reports only success, not the chain
  // it used.
  std::unique_ptr<STACK_OF(X509), OpenSslDeleter<STACK_OF(X509), FreeCertificates>> carried(
      CMS_get1_certs(cms));
  std::unique_ptr<X509_STORE_CTX, OpenSslDeleter<X509_STORE_CTX, X509_STORE_CTX_free>> context(
      X509_STORE_CTX_new());
  // The carried certificates are passed as untrusted ones: they can bridge the path from the
  // signer to the store but are not trust anchors. A chain that cannot be built counts as holding
  // no vendor.
  if (!context || X509_STORE_CTX_init(context.get(), store, signer, carried.get()) != 1 ||
      X509_verify_cert(context.get()) != 1) {
    return false;
  }
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  // The chain starts with the signer itself, so the setting may name the signer's certificate, an
  // intermediate or the root.
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    const CertFingerprint fingerprint = FingerprintOf(sk_X509_value(chain, i));
    if (std::find(vendor.begin(), vendor.end(), fingerprint) != vendor.end()) return true;
  }
  return false;
}

bool Check(const std::string& file, SignedFile kind, std::string& reason) {
  std::vector<CertFingerprint> vendor;
  if (!ReadTrustedSigners(vendor, &reason)) return false;
  if (vendor.empty()) {
    if (kind == SignedFile::kPackage) {
      reason =
          "no vendor is named (the setting trusted_signers is empty), and a package is applied "
          "only when its signer is the vendor";
      return false;
    }
    WarnNoTrustedSigners();
  }
  const std::string native = NativePath(file);
  struct stat st;
  if (stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "no such file: " + file;
    return false;
  }
  const std::string signature = NativePath(SignatureFileOf(file));
  BioPtr signatureBio(BIO_new_file(signature.c_str(), "rb"));
  if (!signatureBio) {
    reason = "no signature: " + signature + " is missing";
    return false;
  }
  CmsPtr cms(d2i_CMS_bio(signatureBio.get(), nullptr));
  if (!cms) {
    reason = OpenSslError("the signature is not a DER CMS structure");
    return false;
  }
  StorePtr store = LoadTrustStore(reason);
  if (!store) return false;
  BioPtr content(BIO_new_file(native.c_str(), "rb"));
  if (!content) {
    reason = "cannot read " + file;
    return false;
  }
  // CMS_BINARY stops the content from being treated as text with its line endings translated,
  // which would change the digest. With no output BIO the content is read and digested but written
  // nowhere.
  if (CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY) != 1) {
    reason = OpenSslError("the signature does not verify");
    return false;
  }
  // Valid only after CMS_verify has succeeded, which matches each signer with its certificate.
  CertStackPtr signers(CMS_get0_signers(cms.get()));
  if (!signers || sk_X509_num(signers.get()) == 0) {
    reason = "the signature names no signer";
    return false;
  }
  // Every signer has to qualify: with two signers, one that lacks the usage or the vendor refuses
  // the file.
  for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
    X509* signer = sk_X509_value(signers.get(), i);
    // The flag test is needed because OpenSSL reports all usage bits set for a certificate without
    // the extension, which would otherwise pass as a code signer.
    const bool hasUsage = (X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) &&
                          (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN);
    if (!hasUsage) {
      reason = "the signer's certificate is not meant for code signing";
      return false;
    }
    if (!vendor.empty() && !ChainHoldsVendor(store.get(), signer, cms.get(), vendor)) {
      reason =
          "the signer is not the vendor: no certificate of its chain is named by the "
          "setting trusted_signers";
      return false;
    }
  }
  return true;
}

}  // namespace

// Check writes to a local string, so it needs no test for a caller who passed no reason.
bool VerifyCodeSignature(const std::string& file, SignedFile kind, std::string* reason) {
  std::string why;
  const bool ok = Check(file, kind, why);
  if (reason) *reason = why;
  return ok;
}

/*
 * Makes and checks detached CMS signatures with OpenSSL. The two public functions wrap Sign and
 * Matches, which give up at the first step that fails and put one line into `reason`; the wrappers
 * hand that line on only if the caller gave a pointer. Both sides find the signature through
 * SignatureFileOf, read the content as binary and demand the code-signing usage, so the rules for
 * making and for accepting a signature have to be changed together.
 */
#include "tavcommon/code_signing.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

#include "tavcommon/file_rules.h"
#include "tavcommon/openssl_handles.h"
#include "tavcommon/platform/code_signature.h"

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;

// Frees the certificates along with the stack, for a chain that owns them. The signer stack in
// Matches only borrows its certificates and is freed differently.
void FreeCertStack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
using CertStackPtr = std::unique_ptr<STACK_OF(X509), OpenSslDeleter<STACK_OF(X509), FreeCertStack>>;

bool Sign(const std::string& file, const std::string& keyPath, const std::string& certPath,
          std::string& reason) {
  BioPtr keyBio(BIO_new_file(NativePath(keyPath).c_str(), "rb"));
  if (!keyBio) {
    reason = "cannot read the key " + keyPath;
    return false;
  }
  KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    reason = OpenSslError(keyPath + " holds no usable PEM private key");
    return false;
  }

  BioPtr certBio(BIO_new_file(NativePath(certPath).c_str(), "rb"));
  if (!certBio) {
    reason = "cannot read the certificate " + certPath;
    return false;
  }
  CertPtr signer(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  if (!signer) {
    reason = OpenSslError(certPath + " holds no PEM certificate");
    return false;
  }
  // The signer was the first certificate in the file. Reading goes on from the same BIO, so
  // whatever follows it becomes the chain; a file with one certificate gives an empty chain.
  CertStackPtr chain(sk_X509_new_null());
  while (X509* next = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr)) {
    // A successful push hands the certificate to the stack. One that could not be pushed still
    // belongs to this loop and is freed here.
    if (!chain || !sk_X509_push(chain.get(), next)) {
      X509_free(next);
      reason = "out of memory";
      return false;
    }
  }
  // The read that ends the loop leaves an error in OpenSSL's queue, where it could be taken for
  // the cause of a later failure.
  ERR_clear_error();  // the end of the certificate file
  if (X509_check_private_key(signer.get(), key.get()) != 1) {
    ERR_clear_error();
    reason = "the key " + keyPath + " does not belong to the certificate " + certPath;
    return false;
  }
  // The flag has to be tested first: without the extension, X509_get_extended_key_usage returns
  // all bits set, and the second test alone would pass.
  if (!(X509_get_extension_flags(signer.get()) & EXFLAG_XKUSAGE) ||
      !(X509_get_extended_key_usage(signer.get()) & XKU_CODE_SIGN)) {
    reason = "the certificate " + certPath + " is not meant for code signing";
    return false;
  }

  BioPtr content(BIO_new_file(NativePath(file).c_str(), "rb"));
  if (!content) {
    reason = "cannot read " + file;
    return false;
  }
  CmsPtr cms(CMS_sign(signer.get(), key.get(), chain.get(), content.get(),
                      CMS_BINARY | CMS_DETACHED));
  if (!cms) {
    reason = OpenSslError("cannot sign " + file);
    return false;
  }

  // The signature is built in a ".part" file and renamed at the end, so a failed write leaves an
  // earlier signature as it was.
  const std::string target = NativePath(SignatureFileOf(file));
  const std::string partial = target + ".part";
  BioPtr out(BIO_new_file(partial.c_str(), "wb"));
  bool written = out && i2d_CMS_bio(out.get(), cms.get()) == 1 && BIO_flush(out.get()) == 1;
  // Closes the file before the rename; the flush above has already brought out write errors that
  // buffering held back.
  out.reset();
  if (written) written = std::rename(partial.c_str(), target.c_str()) == 0;
  if (!written) {
    std::remove(partial.c_str());
    reason = OpenSslError("cannot write " + SignatureFileOf(file));
    return false;
  }
  return true;
}

bool Matches(const std::string& file, std::string& reason) {
  BioPtr signatureBio(BIO_new_file(NativePath(SignatureFileOf(file)).c_str(), "rb"));
  if (!signatureBio) {
    reason = SignatureFileOf(file) + " is missing";
    return false;
  }
  CmsPtr cms(d2i_CMS_bio(signatureBio.get(), nullptr));
  if (!cms) {
    reason = OpenSslError(SignatureFileOf(file) + " is not a DER CMS signature");
    return false;
  }
  BioPtr content(BIO_new_file(NativePath(file).c_str(), "rb"));
  if (!content) {
    reason = "cannot read " + file;
    return false;
  }
  // Checks the digest and the signature with the certificates carried in the CMS. No trust store
  // is passed because the signer's chain is not verified.
  if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    reason =
        OpenSslError(SignatureFileOf(file) + " does not match " + file + " (a stale signature?)");
    return false;
  }
  // Valid only after a successful CMS_verify. The stack is the caller's to free, but its
  // certificates stay with `cms`, hence sk_X509_free below.
  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  bool usage = signers && sk_X509_num(signers) > 0;
  // One signer without the usage is enough to refuse the file, and so is an empty signer list.
  for (int i = 0; usage && i < sk_X509_num(signers); ++i) {
    X509* signer = sk_X509_value(signers, i);
    usage = (X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) &&
            (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN);
  }
  sk_X509_free(signers);
  if (!usage) {
    reason = SignatureFileOf(file) + " is not made by a code-signing certificate";
    return false;
  }
  return true;
}

}  // namespace

bool SignatureMatchesFile(const std::string& file, std::string* reason) {
  std::string why;
  const bool ok = Matches(file, why);
  if (reason) *reason = why;
  return ok;
}

bool SignFileDetached(const std::string& file, const std::string& keyPemPath,
                      const std::string& certPemPath, std::string* reason) {
  std::string why;
  const bool ok = Sign(file, keyPemPath, certPemPath, why);
  if (reason) *reason = why;
  return ok;
}

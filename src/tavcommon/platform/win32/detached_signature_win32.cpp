// The detached signature's check, in the order that keeps the expensive steps last: the
// signature file is bounded and decoded first, then the file is streamed through the decoder
// and through a SHA-256 digest of our own (the signers must use SHA-256, the publisher's
// digest), then each signer's signature is verified, its message-digest attribute compared
// with the file's digest and its chain built against the local machine's trust.
//
// The signature value over the signed attributes is checked by CryptMsgControl; that the
// message-digest attribute equals the file's digest, computed here and not taken from the
// decoder, is checked as well, so that a decoder that verifies only the attributes' signature
// (Wine's) cannot let a changed file through.

// clang-format off
#include "tavcommon/platform/win32/detached_signature_win32.h"
#include "tavcommon/platform/win32/wide_text.h"
#include <wincrypt.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <memory>

#include "tavcommon/platform/digest.h"
#include "tavcommon/platform/code_signature.h"
#include "tavcommon/platform/file_handle.h"
#include "tavcommon/platform/win32/signer_chain_win32.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The piece of the signed file handed to the decoder at once: little memory, and few calls for
// a file of gigabytes. Wine's decoder keeps the streamed content, growing its copy by each
// piece, so its time grows with the square of the file's size over the piece's: a 64 MiB file
// took 12 s there in 256 KiB pieces and 1.5 s in 4 MiB ones.
constexpr std::size_t kPieceBytes = 4 * 1024 * 1024;

struct MessageCloser {
  void operator()(HCRYPTMSG message) const { CryptMsgClose(message); }
};
using Message = std::unique_ptr<void, MessageCloser>;
struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;
struct CertificateFreer {
  void operator()(PCCERT_CONTEXT cert) const { CertFreeCertificateContext(cert); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFreer>;
struct ChainFreer {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

std::string ErrorCode(DWORD error) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08lx", static_cast<unsigned long>(error));
  return code;
}
std::string LastErrorCode() { return ErrorCode(GetLastError()); }

// A parameter of the message whose size CryptoAPI tells first.
bool MessageParameter(HCRYPTMSG message, DWORD type, DWORD index, std::string& value) {
  DWORD size = 0;
  if (!CryptMsgGetParam(message, type, index, nullptr, &size)) return false;
  value.assign(size, '\0');
  if (!CryptMsgGetParam(message, type, index, size ? &value[0] : nullptr, &size)) return false;
  value.resize(size);
  return true;
}

// The signature file's bytes, refused when missing, not a plain file or larger than the bound.
std::string RefusalOfSignatureFile(const std::string& path, std::string& bytes) {
  FileHandle handle;
  if (!handle.Open(path, FileHandle::Access::kRead)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return "no signature: " + path + " is missing";
    return "cannot open the signature " + path + " (" + ErrorCode(error) + ")";
  }
  FileStatus status;
  if (!handle.Status(&status) || !status.regular) return "the signature " + path + " is not a file";
  if (status.size > kMaxSignatureBytes) {
    return "the signature " + path + " is too large to be one (" + std::to_string(status.size) +
           " bytes; at most " + std::to_string(kMaxSignatureBytes) + ")";
  }
  bytes.assign(static_cast<std::size_t>(status.size), '\0');
  if (!handle.ReadAt(&bytes[0], bytes.size(), 0)) return "cannot read the signature " + path;
  return std::string();
}

// The signer's digest algorithm must be SHA-256, the one the file's digest is computed with.
std::string RefusalOfDigestAlgorithm(HCRYPTMSG message, DWORD signer) {
  std::string info;
  if (!MessageParameter(message, CMSG_SIGNER_INFO_PARAM, signer, info))
    return "the signature's signer cannot be read (" + LastErrorCode() + ")";
  const char* algorithm =
      reinterpret_cast<const CMSG_SIGNER_INFO*>(info.data())->HashAlgorithm.pszObjId;
  if (!algorithm || std::strcmp(algorithm, szOID_NIST_sha256) != 0) {
    return std::string("the signer's digest algorithm ") + (algorithm ? algorithm : "(none)") +
           " is not SHA-256";
  }
  return std::string();
}

// Hands the whole of `file` to the decoder and to `digest`, piece by piece; the last piece ends
// the content.
std::string RefusalOfContent(HCRYPTMSG message, const std::string& file, Digest& digest) {
  FileHandle handle;
  FileStatus status;
  if (!handle.Open(file, FileHandle::Access::kRead) || !handle.Status(&status) || !status.regular)
    return "cannot read " + file;
  std::unique_ptr<BYTE[]> piece(new BYTE[kPieceBytes]);
  std::uint64_t offset = 0;
  do {
    const std::uint64_t left = status.size - offset;
    const std::size_t want = left < kPieceBytes ? static_cast<std::size_t>(left) : kPieceBytes;
    if (want > 0 && !handle.ReadAt(piece.get(), want, offset))
      return "cannot read " + file + ": it is shorter than it was or cannot be read";
    offset += want;
    if (!digest.Update(piece.get(), want)) return "cannot compute the digest of " + file;
    if (!CryptMsgUpdate(message, piece.get(), static_cast<DWORD>(want), offset == status.size))
      return "the signature cannot be checked against " + file + " (" + LastErrorCode() + ")";
  } while (offset < status.size);
  return std::string();
}

// Whether the signer's signed attributes, when it has any, hold a message digest equal to
// `fileDigest`, the SHA-256 digest of the file.
std::string RefusalOfMessageDigest(HCRYPTMSG message, DWORD signer, const std::string& file,
                                   const std::string& fileDigest) {
  std::string attributes;
  if (!MessageParameter(message, CMSG_SIGNER_AUTH_ATTR_PARAM, signer, attributes)) {
    // No signed attributes: the signature is over the file's digest itself, which
    // CryptMsgControl has verified.
    if (GetLastError() == static_cast<DWORD>(CRYPT_E_ATTRIBUTES_MISSING)) return std::string();
    return "the signer's attributes cannot be read (" + LastErrorCode() + ")";
  }
  const auto* list = reinterpret_cast<const CRYPT_ATTRIBUTES*>(attributes.data());
  const CRYPT_ATTRIBUTE* digest = nullptr;
  for (DWORD i = 0; i < list->cAttr; ++i) {
    if (std::strcmp(list->rgAttr[i].pszObjId, szOID_RSA_messageDigest) != 0) continue;
    if (digest || list->rgAttr[i].cValue != 1) return "the signer's message digest is ambiguous";
    digest = &list->rgAttr[i];
  }
  if (!digest) return "the signer's signed attributes hold no message digest";
  DWORD size = 0;
  const CRYPT_ATTR_BLOB& value = digest->rgValue[0];
  if (!CryptDecodeObject(kEncoding, X509_OCTET_STRING, value.pbData, value.cbData, 0, nullptr,
                         &size))
    return "the signer's message digest cannot be decoded";
  std::string decoded(size, '\0');
  if (!CryptDecodeObject(kEncoding, X509_OCTET_STRING, value.pbData, value.cbData, 0, &decoded[0],
                         &size))
    return "the signer's message digest cannot be decoded";
  const auto* signedDigest = reinterpret_cast<const CRYPT_DATA_BLOB*>(decoded.data());
  if (fileDigest.size() != signedDigest->cbData ||
      std::memcmp(fileDigest.data(), signedDigest->pbData, fileDigest.size()) != 0)
    return "the signature does not match " + file + " (its message digest differs)";
  return std::string();
}

std::string RefusalOfSignerAt(HCRYPTMSG message, HCERTSTORE carried, DWORD index,
                              const std::string& file, const std::string& fileDigest,
                              const std::vector<CertFingerprint>& vendor) {
  std::string info;
  if (!MessageParameter(message, CMSG_SIGNER_CERT_INFO_PARAM, index, info))
    return "the signature's signer cannot be read (" + LastErrorCode() + ")";
  Certificate signer(CertGetSubjectCertificateFromStore(carried, kEncoding,
                                                        reinterpret_cast<CERT_INFO*>(&info[0])));
  if (!signer) return "the signature does not carry its signer's certificate";

  CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA verify = {};
  verify.cbSize = sizeof(verify);
  verify.dwSignerIndex = index;
  verify.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
  verify.pvSigner = const_cast<CERT_CONTEXT*>(signer.get());
  if (!CryptMsgControl(message, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &verify))
    return "the signature does not match " + file + " (" + LastErrorCode() + ")";
  std::string why = RefusalOfMessageDigest(message, index, file, fileDigest);
  if (!why.empty()) return why;

  // Against the local machine's trust, with the certificates the signature carries as
  // intermediates. No revocation check: one that needs the network would refuse every update
  // on a machine whose revocation servers are out of reach.
  CERT_CHAIN_PARA parameters = {};
  parameters.cbSize = sizeof(parameters);
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (!CertGetCertificateChain(HCCE_LOCAL_MACHINE, signer.get(), nullptr, carried, &parameters, 0,
                               nullptr, &built))
    return "the signer's chain cannot be built (" + LastErrorCode() + ")";
  Chain chain(built);
  return RefusalOfSigner(chain.get(), signer.get(),
                         kSignerChainFaults | CERT_TRUST_IS_NOT_TIME_VALID, vendor);
}

}  // namespace

std::string RefusalOfDetachedSignature(const std::string& file, const std::string& signature,
                                       const std::vector<CertFingerprint>& vendor) {
  std::string bytes;
  std::string why = RefusalOfSignatureFile(signature, bytes);
  if (!why.empty()) return why;

  // Streamed, so that the file's content may come in pieces: without stream information, Wine's
  // decoder refuses every update but the last (CRYPT_E_MSG_ERROR). A detached signature has no
  // content to hand out.
  CMSG_STREAM_INFO stream = {};
  stream.cbContent = CMSG_INDEFINITE_LENGTH;
  stream.pfnStreamOutput = [](const void*, BYTE*, DWORD, BOOL) -> BOOL { return TRUE; };
  Message message(CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, &stream));
  if (!message) return "the signature cannot be decoded (" + LastErrorCode() + ")";
  if (bytes.empty())
    return "the signature " + signature + " is not a DER CMS structure (it is empty)";
  if (!CryptMsgUpdate(message.get(), reinterpret_cast<const BYTE*>(bytes.data()),
                      static_cast<DWORD>(bytes.size()), TRUE)) {
    return "the signature " + signature + " is not a DER CMS structure (" + LastErrorCode() + ")";
  }
  // The message's parameters are read once it is complete, as CryptoAPI asks.
  Digest digest(DigestKind::kSha256);
  why = RefusalOfContent(message.get(), file, digest);
  if (!why.empty()) return why;
  std::string fileDigest(digest.size(), '\0');
  if (!digest.Finish(reinterpret_cast<unsigned char*>(&fileDigest[0])))
    return "cannot compute the digest of " + file;
  std::string type;
  if (!MessageParameter(message.get(), CMSG_TYPE_PARAM, 0, type) || type.size() != sizeof(DWORD) ||
      *reinterpret_cast<const DWORD*>(type.data()) != CMSG_SIGNED) {
    return "the signature " + signature + " is a CMS structure but no signed data";
  }
  std::string count;
  if (!MessageParameter(message.get(), CMSG_SIGNER_COUNT_PARAM, 0, count) ||
      count.size() != sizeof(DWORD) || *reinterpret_cast<const DWORD*>(count.data()) == 0) {
    return "the signature names no signer";
  }
  const DWORD signers = *reinterpret_cast<const DWORD*>(count.data());
  for (DWORD i = 0; i < signers; ++i) {
    why = RefusalOfDigestAlgorithm(message.get(), i);
    if (!why.empty()) return why;
  }

  Store carried(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message.get()));
  if (!carried) return "the signature's certificates cannot be read (" + LastErrorCode() + ")";
  for (DWORD i = 0; i < signers; ++i) {
    why = RefusalOfSignerAt(message.get(), carried.get(), i, file, fileDigest, vendor);
    if (!why.empty()) return why;
  }
  return std::string();
}

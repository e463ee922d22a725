#include <cstdio>

#include "command.h"
#include "tavcommon/platform/code_signature.h"

namespace {

// The rule the updater applies to the same file: an installer by default, a package (which
// needs the vendor named in trusted_signers) or a download configuration when asked.
int RunVerifySignature(const Arguments& args) {
  SignedFile kind = SignedFile::kInstaller;
  if (args.size() == 2 && args[1] == "--package") {
    kind = SignedFile::kPackage;
  } else if (args.size() == 2 && args[1] == "--config") {
    kind = SignedFile::kDownloadConfig;
  } else if (args.size() != 1) {
    return Fail("usage: verify-signature FILE [--package|--config]");
  }
  std::string reason;
  if (!VerifyCodeSignature(args[0], kind, &reason)) return Fail(reason);
  std::printf("%s: signature verified\n", args[0].c_str());
  return 0;
}

const CommandRegistration kVerify{
    "verify-signature",
    "FILE [--package|--config]  check FILE's code signature with the updater's rule for an "
    "installer, a package or a download configuration (the detached FILE.p7s; on Windows an "
    "installer's embedded Authenticode signature)",
    &RunVerifySignature};

}  // namespace

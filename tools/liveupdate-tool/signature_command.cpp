/*
 * Adds the verify-signature subcommand: it takes one path, lets VerifyCodeSignature judge the
 * file, then prints a confirmation and returns 0, or hands the reason to Fail.
 */
#include <cstdio>

#include "command.h"
#include "tavcommon/platform/code_signature.h"

namespace {

int RunVerifySignature(const Arguments& args) {
  if (args.size() != 1) return Fail("usage: verify-signature FILE");
  std::string reason;
  if (!VerifyCodeSignature(args[0], &reason)) return Fail(reason);
  std::printf("%s: signature verified\n", args[0].c_str());
  return 0;
}

const CommandRegistration kVerify{"verify-signature",
                                  "FILE  check the detached code signature FILE.p7s",
                                  &RunVerifySignature};

}  // namespace

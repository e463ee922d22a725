// The vendor's subcommands: building patches and update packages, signing what is shipped and
// writing download configurations.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "command.h"
#include "download_config_writer.h"
#include "package_builder.h"
#include "tavcommon/code_signing.h"
#include "publisher/patch_builder.h"

namespace {

// Positional arguments and "--name VALUE" options; an option may be given several times.
struct ParsedArguments {
  // Arguments that do not begin with "--", in command-line order; each command checks their number
  // itself.
  std::vector<std::string> positional;
  // Keys keep their leading dashes, as in "--from", and the values of a repeated option stay in
  // the order given.
  std::map<std::string, std::vector<std::string>> options;

  // The last value wins when an option is repeated. An absent option gives an empty string, so
  // callers test for empty rather than for presence.
  std::string One(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? std::string() : it->second.back();
  }
};

// Splits the arguments in one pass and stops at the first bad one with `reason` set; `parsed` may
// then be half filled. Names in `known` include the dashes, because they are compared with the
// whole argument.
bool Parse(const Arguments& args, const std::vector<std::string>& known, ParsedArguments& parsed,
           std::string& reason) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) != 0) {
      parsed.positional.push_back(args[i]);
      continue;
    }
    bool isKnown = false;
    for (const auto& name : known) isKnown = isKnown || name == args[i];
    if (!isKnown) {
      reason = "unknown option " + args[i];
      return false;
    }
    if (i + 1 >= args.size()) {
      reason = args[i] + " needs a value";
      return false;
    }
    // The next argument becomes the value whatever it looks like, and the extra step of `i` keeps
    // it from being read again as a positional argument.
    parsed.options[args[i]].push_back(args[i + 1]);
    ++i;
  }
  return true;
}

// "1.2.0.3" or "1203" gives "1203", the form the updater uses in server fields and file names.
bool VersionDigits(const std::string& text, std::string& digits) {
  digits.clear();
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c != '.') {
      return false;
    }
  }
  // Eighteen digits stay below the 64-bit limit, so the std::stoull calls in RunMakePackage cannot
  // overflow. The digits test comes first because front() and back() need a text that is not
  // empty.
  return !digits.empty() && digits.size() <= 18 && text.front() != '.' && text.back() != '.';
}

// An empty text is refused too, which is how a missing --client is caught.
bool IsDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// --key and --cert come together or not at all.
bool SigningPair(const ParsedArguments& parsed, std::string& key, std::string& cert,
                 std::string& reason) {
  key = parsed.One("--key");
  cert = parsed.One("--cert");
  // The two emptiness flags differ exactly when one of the pair is given. Neither given is a
  // success with both strings empty, and the caller decides whether that is acceptable.
  if (key.empty() != cert.empty()) {
    reason = "--key and --cert go together";
    return false;
  }
  return true;
}

// Checks the command line in full before MakePackage is called, so a wrong option, id or version
// fails without touching the folders.
int RunMakePackage(const Arguments& args) {
  ParsedArguments parsed;
  std::string reason;
  if (!Parse(args, {"--client", "--from", "--to", "--product-name", "--source", "--key", "--cert"},
             parsed, reason)) {
    return Fail("make-package: " + reason);
  }
  if (parsed.positional.size() != 3) {
    return Fail(
        "make-package takes OLD_DIR NEW_DIR OUT_DIR --client ID --from VERSION --to VERSION "
        "--source URL... [--product-name NAME] [--key KEY --cert CERT]");
  }
  PackageRequest request;
  request.oldDir = parsed.positional[0];
  request.newDir = parsed.positional[1];
  request.outDir = parsed.positional[2];
  request.clientId = parsed.One("--client");
  request.productName = parsed.One("--product-name");
  // Indexing the map yields an empty list when no --source was given; this function does not check
  // for that case.
  request.sources = parsed.options["--source"];
  if (!IsDigits(request.clientId))
    return Fail("make-package: --client must be a decimal product id");
  // Both texts must pass here before they are converted to numbers below, since std::stoull throws
  // on a text without digits.
  if (!VersionDigits(parsed.One("--from"), request.fromVersion) ||
      !VersionDigits(parsed.One("--to"), request.toVersion)) {
    return Fail("make-package: --from and --to must be versions such as 1.0.0.0 or 1000");
  }
  // The comparison is numeric because text order would be wrong for different lengths: 999 is
  // below 1000, but "999" sorts after "1000". Equal versions are refused as well.
  if (std::stoull(request.fromVersion) >= std::stoull(request.toVersion)) {
    return Fail("make-package: --to must be a higher version than --from");
  }
  // The product name becomes part of a file name, and a separator in it would point to another
  // folder.
  if (request.productName.find_first_of("/\\") != std::string::npos) {
    return Fail("make-package: --product-name must not hold a path separator");
  }
  if (!SigningPair(parsed, request.keyPath, request.certPath, reason)) {
    return Fail("make-package: " + reason);
  }

  PackageSummary summary;
  std::vector<std::string> problems;
  // Reasons go to stderr one per line, and the closing Fail line gives the exit code.
  if (!MakePackage(request, summary, problems)) {
    for (const auto& problem : problems)
      std::fprintf(stderr, "make-package: %s\n", problem.c_str());
    return Fail("make-package: no package was written");
  }
  std::printf("make-package: %s -> %s for product %s\n", parsed.One("--from").c_str(),
              parsed.One("--to").c_str(), request.clientId.c_str());
  std::printf("  files changed:   %d (patched)\n", summary.changed);
  std::printf("  files added:     %d (%d in new folders)\n", summary.added, summary.addedFolders);
  std::printf("  files unchanged: %d\n", summary.unchanged);
  if (summary.removed > 0) {
    std::printf("  files removed:   %d (left in place: a package cannot delete files)\n",
                summary.removed);
  }
  // An empty new version has a full size of 0, so the division is skipped and 0.0 is shown. A
  // package of 250 bytes for a full version of 1000 bytes gives 25.0%.
  const double percent =
      summary.fullSize ? 100.0 * static_cast<double>(summary.packageSize) / summary.fullSize : 0.0;
  std::printf("  package:         %s, %llu bytes (full new version %llu bytes, %.1f%%)\n",
              summary.packagePath.c_str(), static_cast<unsigned long long>(summary.packageSize),
              static_cast<unsigned long long>(summary.fullSize), percent);
  if (!summary.signaturePath.empty()) {
    std::printf("  signature:       %s\n", summary.signaturePath.c_str());
  } else {
    // A missing signature is only a warning: the command still returns 0, and stderr keeps the
    // text out of the report on stdout.
    std::fprintf(stderr,
                 "make-package: warning: the package is not signed (no --key/--cert); the "
                 "updater applies no unsigned package\n");
  }
  std::printf("  configuration:   %s\n", summary.cfgPath.c_str());
  return 0;
}

int RunSign(const Arguments& args) {
  ParsedArguments parsed;
  std::string reason, key, cert;
  if (!Parse(args, {"--key", "--cert"}, parsed, reason)) return Fail("sign: " + reason);
  // Here the pair is required. SigningPair has already established that both are given or neither,
  // so testing the key alone covers the certificate.
  if (parsed.positional.size() != 1 || !SigningPair(parsed, key, cert, reason) || key.empty()) {
    return Fail("sign takes FILE --key KEY --cert CERT");
  }
  if (!SignFileDetached(parsed.positional[0], key, cert, &reason)) return Fail("sign: " + reason);
  std::printf("%s.p7s\n", parsed.positional[0].c_str());
  return 0;
}

int RunMakeInstallerCfg(const Arguments& args) {
  ParsedArguments parsed;
  std::string reason, key, cert;
  if (!Parse(args, {"--source", "--client", "--version", "--key", "--cert"}, parsed, reason)) {
    return Fail("make-installer-cfg: " + reason);
  }
  if (parsed.positional.size() != 2 || !SigningPair(parsed, key, cert, reason)) {
    return Fail(
        "make-installer-cfg takes INSTALLER OUT.cfg --client ID --version VERSION --source URL... "
        "[--key KEY --cert CERT]");
  }
  DownloadConfigRequest cfg;
  cfg.client = parsed.One("--client");
  if (!IsDigits(cfg.client))
    return Fail("make-installer-cfg: --client must be a decimal product id");
  if (!VersionDigits(parsed.One("--version"), cfg.version)) {
    return Fail("make-installer-cfg: --version must be a version such as 1.0.0.0 or 1000");
  }
  const std::string& installer = parsed.positional[0];
  if (!key.empty() && !SignFileDetached(installer, key, cert, &reason)) {
    return Fail("make-installer-cfg: " + reason);
  }
  // The updater refuses to start an installer without a valid signature beside it, and a
  // signature that no longer matches the installer must not be published.
  const std::string signature = installer + ".p7s";
  FILE* probe = std::fopen(signature.c_str(), "rb");
  if (probe) std::fclose(probe);
  if (!probe) {
    std::fprintf(stderr,
                 "make-installer-cfg: warning: %s is missing; the updater will not start "
                 "an unsigned installer\n",
                 signature.c_str());
  } else if (!SignatureMatchesFile(installer, &reason)) {
    return Fail("make-installer-cfg: " + reason + "; sign the installer again");
  }
  cfg.targetPath = installer;
  cfg.sources = parsed.options["--source"];
  cfg.targetSigned = probe != nullptr;
  cfg.keyPath = key;
  cfg.certPath = cert;
  if (!WriteDownloadConfig(cfg, parsed.positional[1], reason)) {
    return Fail("make-installer-cfg: " + reason);
  }
  std::printf("%s\n", parsed.positional[1].c_str());
  return 0;
}

int RunBsdiff(const Arguments& args) {
  ParsedArguments parsed;
  std::string reason;
  if (!Parse(args, {"--window"}, parsed, reason)) return Fail("bsdiff: " + reason);
  if (parsed.positional.size() != 3) return Fail("bsdiff takes OLD NEW PATCH [--window MIB]");
  PatchOptions options;
  unsigned long long window = 0;
  if (!parsed.One("--window").empty()) {
    // Lets the benchmark compare the windowed and the whole-file method on the same pair.
    if (!ParseCount(parsed.One("--window"), window) || window == 0 || window > 2048) {
      return Fail("bsdiff: --window takes MiB from 1 to 2048");
    }
    options.window = window << 20;
  }
  const auto& files = parsed.positional;
  if (!BuildBinaryPatchFile(files[0], files[1], files[2], &reason, options)) {
    return Fail("bsdiff: " + reason);
  }
  return 0;
}

const CommandRegistration kMakePackage{
    "make-package",
    "OLD_DIR NEW_DIR OUT_DIR --client ID --from VERSION --to VERSION --source URL... "
    "[--product-name NAME] [--key KEY --cert CERT]  build an incremental update package and its "
    "download configuration ID_FROM_TO.cfg, both naming the product and the versions, and "
    "with --key/--cert sign both",
    &RunMakePackage};
const CommandRegistration kSign{
    "sign", "FILE --key KEY --cert CERT  write the detached signature FILE.p7s", &RunSign};
const CommandRegistration kMakeInstallerCfg{
    "make-installer-cfg",
    "INSTALLER OUT.cfg --client ID --version VERSION --source URL... [--key KEY --cert CERT]  "
    "write the download configuration of a full installer of that product and version (with "
    "--key/--cert, signing the installer first and the configuration after)",
    &RunMakeInstallerCfg};
const CommandRegistration kBsdiff{
    "bsdiff",
    "OLD NEW PATCH [--window MIB]  build a binary patch (BSDIFF40); new files above the window "
    "(default 256 MiB) are diffed window by window",
    &RunBsdiff};

}  // namespace

// Subcommands that show what the platform layer sees on this machine.
#include <cstdio>

#include "command.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/platform/registry.h"

namespace {

int RunMachineId(const Arguments& args) {
  if (!args.empty()) return Fail("machine-id takes no arguments");
  std::printf("%s\n", GetMachineId().c_str());
  return 0;
}

// Prints one tab-separated line per key: the view label, the key, then CID, InstallPath, Version
// and CopyAppName in that order. All Wow32 keys come before the Native ones, so a key listed in
// both views gives two lines, told apart by "32" and "64".
int RunProducts(const Arguments& args) {
  if (!args.empty()) return Fail("products takes no arguments");
  for (RegistryView view : {RegistryView::Wow32, RegistryView::Native}) {
    const char* label = view == RegistryView::Wow32 ? "32" : "64";
    for (const auto& key : RegistrySubKeys(view)) {
      std::printf("%s\t%s", label, key.c_str());
      for (const char* value : {"CID", "InstallPath", "Version", "CopyAppName"}) {
        std::printf("\t%s", RegistryReadString(view, key, value).c_str());
      }
      std::printf("\n");
    }
  }
  return 0;
}

// Unlike the other two subcommands, this one acts on the recorded operations. The exit code is 0
// whatever the count printed.
int RunPending(const Arguments& args) {
  if (!args.empty()) return Fail("pending takes no arguments");
  std::printf("%d\n", RunPendingFileOperations());
  return 0;
}

// The help text opens with two spaces because no argument precedes the description.
const CommandRegistration kMachineId{"machine-id", "  print the machine identifier",
                                     &RunMachineId};
const CommandRegistration kProducts{
    "products", "  list the installed products the registry view shows", &RunProducts};
const CommandRegistration kPending{
    "pending", "  carry out the recorded pending file operations; prints how many were done",
    &RunPending};

}  // namespace

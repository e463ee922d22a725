// Manifest walk: the input is a package's "update.xml". The package beside it holds binary
// patches for two installed files and three folder packages (plain, with an entry that must not
// leave its folder, and damaged); the walk runs as the update manager runs it: load, select
// with a skip list, apply into an empty output folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "support/format_fixtures.h"
#include "support/temp_dir.h"
#include "tavcommon/update_manifest.h"

namespace {

std::string Repeat(const std::string& line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line;
  return text;
}

// The installed product and the package (names as in the seed manifests).
struct Fixture {
  std::string source;
  std::string package;
};

Fixture MakeFixture() {
  Fixture fixture{FreshFolder("installed"), FreshFolder("package")};
  const std::string oldApp = Repeat("quarlo app 1.0.0.0\n", 64);
  const std::string newApp = Repeat("quarlo app 1.0.0.1\n", 64);
  const std::string oldCore = Repeat("core library 1\n", 128);
  const std::string newCore = Repeat("core library 2 with more text\n", 80);
  WriteFile(fixture.source + "app.exe", oldApp);
  WriteFile(fixture.source + "lib/core.dll", oldCore);
  WriteFile(fixture.source + "readme.txt", "installed readme\n");
  WriteFile(fixture.package + "app.exe.patch", MakeBsdiff40(oldApp, newApp));
  WriteFile(fixture.package + "lib/core.dll.patch", MakeBsdiff40(oldCore, newCore));
  WriteFile(fixture.package + "plugins.zip",
            MakeZip({{"plugin.dll", Repeat("plugin\n", 50)},
                     {"sub/settings.ini", "[a]\nb=1\n", 0},
                     {"empty.txt", ""}}));
  WriteFile(fixture.package + "climb.zip",
            MakeZip({{"../outside.txt", "must stay inside\n"}, {"ok.txt", "inside\n"}}));
  WriteFile(fixture.package + "damaged.zip",
            MakeZip({{"broken.bin", Repeat("x", 300), 8, false, true}}));
  return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Fixture fixture = MakeFixture();
  const std::string manifestPath = WriteInput(fixture.package + "update.xml", data, size);
  UpdateManifest manifest;
  if (!manifest.Load(manifestPath)) return 0;
  std::vector<std::string> selected;
  SelectManifestNodes(manifest, {"readme.txt", "SKIPPED.DLL "},
                      [&selected](const ConfigNode& node) { selected.push_back(node.FullName); });
  const std::string output = FreshFolder("unzipTemp");
  manifest.ApplyAll(fixture.package, output, fixture.source, [](int, int) {});
  return 0;
}

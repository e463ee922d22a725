// Compiled into every test executable: the environment the suites expect, set before main.
#include <cstdlib>

namespace {
const bool kEnvironmentSet = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("LIVEUPDATE_BIN_DIR", LIVEUPDATE_BIN_DIR, 0);
  return true;
}();
}  // namespace

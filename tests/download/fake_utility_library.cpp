// Stand-ins for the utility library that the adapter must refuse or initialise, one per build
// of this file:
//   FAKE_NULL_FACTORY  the export exists and returns no factory
//   FAKE_NO_EXPORT     a library without the export
//   FAKE_RECORDER      a factory whose Init keeps a copy of the block it was handed
#include <cstring>

#include "tavcommon/utility_abi.h"

#if defined(FAKE_NULL_FACTORY)
TAV_UTILITY_EXPORT ITavUtilityFactory* TavUtilityCreateFactory() { return nullptr; }
#elif defined(FAKE_NO_EXPORT)
TAV_UTILITY_EXPORT int SomethingElse() { return 1; }
#elif defined(FAKE_RECORDER)
namespace {

char g_block[kUtilityInitBlockSize];
int g_calls = 0;

class RecordingFactory final : public ITavUtilityFactory {
 public:
  // Fails for a folder that starts with "refuse", to show that Init's answer is Load's.
  unsigned char TAV_UTILITY_CALL Init(const char* block) override {
    std::memcpy(g_block, block, sizeof(g_block));
    ++g_calls;
    return std::strncmp(block, "refuse", 6) == 0 ? 0 : 1;
  }
  ITavDataStats* TAV_UTILITY_CALL CreateDataStats() override { return nullptr; }
  ITavDownloader* TAV_UTILITY_CALL CreateDownloader() override { return nullptr; }
};

}  // namespace

TAV_UTILITY_EXPORT ITavUtilityFactory* TavUtilityCreateFactory() {
  static RecordingFactory factory;
  return &factory;
}
TAV_UTILITY_EXPORT const char* FakeInitBlock() { return g_block; }
TAV_UTILITY_EXPORT int FakeInitCalls() { return g_calls; }
#endif

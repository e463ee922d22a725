// Advertisement answer: the input is the endpoint's XML body for slot 2. No picture folder is
// set, so nothing is fetched; the picture's cache name is derived as the cache would.
#include <cstddef>
#include <cstdint>
#include <string>

#include "liveUpdate/advertisement_client.h"
#include "liveUpdate/advertisement_feed.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    AdvertisementClient client("10000");
    client.SetAdClientId("50");
    AdSlot slot;
    slot.slotId = 2;
    if (client.ReadAnswerBody(slot, std::string(reinterpret_cast<const char *>(data), size))) {
        CachedPictureName(slot.imageUrl);
        AdvertisementLink(QString::fromStdString(slot.linkUrl), QStringLiteral("?client_id=50"));
    }
    return 0;
}

// Recommendation answer: the input is the endpoint's JSON body, read with one installed product
// and one pending update.
#include <cstddef>
#include <cstdint>
#include <string>

#include "liveUpdate/recommendation_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QSet<QString> installed{QStringLiteral("50")};
    static const UpdateItemMap updates = [] {
        UpdateItemMap map;
        UpdateItemInfo info;
        info.strCID = QStringLiteral("50");
        info.strNewVersionNum = QStringLiteral("10001");
        map.insert(info.strCID, info);
        return map;
    }();
    UpdateItemMap recommends;
    ReadRecommendations(std::string(reinterpret_cast<const char *>(data), size), installed, updates,
                        recommends, QStringLiteral("&from=fuzz"));
    return 0;
}

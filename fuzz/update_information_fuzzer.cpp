// Update-information answer: the input is the endpoint's XML body for one product.
#include <cstddef>
#include <cstdint>
#include <string>

#include "version_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzVersionCheck &check = FuzzVersionCheck::Instance();
    check.ResetItems();
    const std::string body(reinterpret_cast<const char *>(data), size);
    for (const QString &id : check.m_mapUpdateItems.keys())
        check.ReadUpdateInformation(*check.m_mapUpdateItems.find(id), body);
    return 0;
}

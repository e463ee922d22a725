// Latest-version answer: the input is the endpoint's JSON body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "version_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzVersionCheck &check = FuzzVersionCheck::Instance();
    check.ResetItems();
    check.ReadLatestVersions(check.m_mapUpdateItems.keys(),
                             std::string(reinterpret_cast<const char *>(data), size));
    return 0;
}

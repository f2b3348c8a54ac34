// The reader of the Steam Web API's GetPublishedFileDetails answer on arbitrary bytes, and the comparison of
// the mods with an installed set. Input: the answer's body.

#include "FuzzSupport.h"
#include "WorkshopDetails.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const PublishedDetails details = ReadPublishedFileDetails(body);
    FUZZ_CHECK(details.m_Ok == details.m_Error.empty());
    FUZZ_CHECK(details.m_Ok || details.m_Items.empty());
    std::vector<std::string> ids;
    for (const PublishedItem& item : details.m_Items)
    {
        FUZZ_CHECK(ParseBuildNumber(item.m_Id).has_value());
        ids.push_back(item.m_Id);
    }
    ids.push_back("42");
    const std::map<std::string, InstalledItem> installed{{"42", {7, "1"}}};
    const ModComparison mods = CompareMods(ids, installed, details);
    // Every id is outdated, unknown or neither; none twice unless listed twice.
    FUZZ_CHECK(mods.m_Outdated.size() + mods.m_Unknown.size() <= ids.size());
    return 0;
}

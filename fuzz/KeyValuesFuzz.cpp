// The KeyValues reader and the readers of SteamCMD's files and answers on arbitrary text. Input: the first
// line is the branch name (empty: public), the rest the text.

#include <algorithm>

#include "FuzzSupport.h"
#include "KeyValues.h"
#include "SteamManifests.h"

namespace
{
size_t Depth(const KeyValues& node)
{
    size_t deepest = 0;
    for (const KeyValues& child : node.m_Children)
        deepest = std::max(deepest, Depth(child));
    return node.m_IsBlock ? deepest + 1 : 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    const std::string branch(input.Line());
    const std::string_view text = input.Rest();

    const KeyValuesParse whole = ParseKeyValues(text);
    FUZZ_CHECK(whole.m_Ok == whole.m_Error.empty());
    FUZZ_CHECK(whole.m_Ok || whole.m_Nodes.empty());
    for (const KeyValues& node : whole.m_Nodes)
    {
        FUZZ_CHECK(Depth(node) <= e_KeyValuesMaxDepth);
        FUZZ_CHECK(node.m_IsBlock || node.m_Children.empty());
    }
    const KeyValuesParse first = ParseKeyValuesNode(text, 0);
    FUZZ_CHECK(first.m_End <= text.size());
    FUZZ_CHECK(first.m_Ok == (first.m_Nodes.size() == 1));
    (void)ParseKeyValuesNode(text, text.size() / 2);

    const InstalledBuild installed = ReadAppManifest(text);
    FUZZ_CHECK(installed.m_Read || !installed.m_BuildId);
    (void)ReadWorkshopManifest(text);
    const AvailableBuild available = ReadAvailableBuild(text, 518262, branch);
    // Unknown always says why.
    FUZZ_CHECK(available.m_BuildId.has_value() == available.m_Why.empty());
    return 0;
}

// The mod list on arbitrary text: splitting, normalising, the paste filter, Workshop addresses and the
// contents of modlist.txt. Input: the mod list box's text.

#include <filesystem>

#include "FuzzLogging.h"
#include "FuzzSupport.h"
#include "ModList.h"
#include "nrv/StringUtils.h"

namespace
{

// A Workshop folder with one item holding one pak, so ids reach the folder listing.
const nrv::String& WorkshopFolder()
{
    static const nrv::String folder = []
    {
        const std::string root = FuzzScratchFolder() + "/workshop/";
        std::filesystem::create_directories(root + "1");
        WriteRawFile(root + "1/a.pak", "a");
        return nrv::String(root);
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const nrv::String text(std::string_view(reinterpret_cast<const char*>(data), size));

    for (const nrv::String& entry : SplitModList(text))
    {
        FUZZ_CHECK(entry.find(',') == std::string::npos);
        uint64_t id = 7;
        if (ParseWorkshopUrl(entry, id))
        {
            // The id goes back into the list as digits, which must read as an id again.
            FUZZ_CHECK(nrv::StringUtils::IsInteger(nrv::StringUtils::ToString(id)));
        }
        else
            FUZZ_CHECK(id == 0);
    }
    uint64_t wholeId = 0;
    (void)ParseWorkshopUrl(text, wholeId);

    nrv::String checked = text;
    const bool valid = NormalizeModList(checked, false);
    FUZZ_CHECK(checked == text);
    nrv::String normalized = text;
    FUZZ_CHECK(NormalizeModList(normalized, true) == valid);
    FUZZ_CHECK(valid || normalized == text);

    const std::optional<nrv::String> pasted = FilterModListPaste(text);
    FUZZ_CHECK(pasted.has_value() == (valid && !text.empty()));
    if (pasted)
        FUZZ_CHECK(*pasted == normalized);

    const ModListContent content = BuildModListContent(text, WorkshopFolder());
    if (valid)
    {
        // A list the window accepted must give the game its mods without complaint, and stay as it is when
        // normalised again.
        FUZZ_CHECK(BuildModListContent(normalized, WorkshopFolder()).m_Issues.empty());
        nrv::String again = normalized;
        FUZZ_CHECK(NormalizeModList(again, true));
        FUZZ_CHECK(again == normalized);
    }
    (void)content;
    return 0;
}

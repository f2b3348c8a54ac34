// The INI document on arbitrary file text: reading, searching, setting a value and saving.
// Input: a section line, a key line and a value line, then the file's bytes.

#include <algorithm>
#include <cstring>

#include "FuzzLogging.h"
#include "FuzzSupport.h"
#include "IniDocument.h"
#include "IniSearch.h"
#include "nrv/StringUtils.h"

namespace
{

// A name the launcher could use: nothing the line format gives a meaning to. A header holding "=" could read
// as a definition of the key itself.
bool IsPlainName(std::string_view name)
{
    if (name.empty() || name.front() == ' ' || name.front() == '\t' || name.back() == ' ' ||
        name.back() == '\t')
        return false;
    return name.find_first_of(std::string_view("\r\n=\0", 4)) == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    const nrv::String section(input.Line());
    const nrv::String key(input.Line());
    const nrv::String value(input.Line());
    const std::string_view fileText = input.Rest();
    static const std::string path = FuzzScratchFolder() + "/Game.ini";
    WriteRawFile(path, fileText);

    IniDocument document;
    document.SetPath(path);
    FUZZ_CHECK(document.Reload());
    FUZZ_CHECK(!document.HasReadFailed());
    const bool whole = document.WhyNotWhole().empty();
    FUZZ_CHECK(!whole || document.GetText() == fileText);
    FUZZ_CHECK(document.GetText().size() <= fileText.size());

    (void)document.GetString(section, key);
    (void)document.GetBool(section, key);
    // The search from every start a caller may pass, the ends included.
    const IniNeedle needle(key, IniNameKind::e_Key);
    const std::string_view text = document.GetText();
    for (size_t from : {size_t(0), text.size() / 2, text.size() > 0 ? text.size() - 1 : 0, text.size()})
    {
        const size_t found = needle.FindIn(text, from);
        FUZZ_CHECK(found == c_IniNotFound || (found >= from && found < text.size()));
    }

    document.SetString(section, key, value);
    const bool plain = IsPlainName(section) && IsPlainName(key);
    // The value as written: on one line, cut at a zero byte (it is written as C text), trimmed when read.
    std::string written(value.c_str());
    std::replace_if(
        written.begin(), written.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    const nrv::String expected = nrv::StringUtils::TrimCharacters(written, " \t\r\n\v\f");
    if (plain)
    {
        FUZZ_CHECK(document.GetString(section, key) == expected);
        // Setting a longer key of the same section leaves this one alone.
        document.SetString(section, key + "X", "other");
        FUZZ_CHECK(document.GetString(section, key) == expected);
    }

    const bool saved = document.Save();
    // A document that does not hold the whole file must leave the file alone; any other is written whole.
    FUZZ_CHECK(saved == whole);
    FUZZ_CHECK(ReadRawFile(path) == (saved ? std::string_view(document.GetText()) : fileText));
    if (saved && plain)
    {
        IniDocument again;
        again.SetPath(path);
        FUZZ_CHECK(again.Reload());
        FUZZ_CHECK(again.GetString(section, key) == expected);
    }
    return 0;
}

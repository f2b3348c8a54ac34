#include "ModList.h"

#include <algorithm>
#include <cctype>

#include <sys/stat.h>

#include "nrv/IOFile.h"
#include "nrv/Log.h"
#include "nrv/Paths.h"
#include "nrv/StringUtils.h"

#include "Tovrin.h"

using nrv::StringUtils::IsInteger;

namespace
{

constexpr std::string_view c_WorkshopHost = "steamcommunity.com";
constexpr std::string_view c_AsciiWhiteSpace = " \t\n\v\f\r";
// The most digits a 64-bit id has.
constexpr size_t c_MaxIdDigits = 20;

// Position of needle in text, ASCII letters compared without case; npos when absent.
size_t FindWithoutCase(std::string_view text, std::string_view needle)
{
    const auto same = [](char a, char b)
    { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); };
    const auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(), same);
    return found == text.end() ? std::string_view::npos : static_cast<size_t>(found - text.begin());
}

bool ParseId(std::string_view digits, uint64_t& id)
{
    if (digits.empty() || digits.size() > c_MaxIdDigits)
        return false;
    uint64_t value = 0;
    for (char digit : digits)
    {
        if (digit < '0' || digit > '9')
            return false;
        const uint64_t next = value * 10 + static_cast<uint64_t>(digit - '0');
        if (next / 10 != value)
            return false;
        value = next;
    }
    id = value;
    return true;
}

// The entry in its normalised form, or nothing when it is invalid.
std::optional<nrv::String> NormalizeEntry(const nrv::String& entry)
{
    uint64_t id = 0;
    if (IsInteger(entry))
        return entry;
    if (ParseWorkshopUrl(entry, id))
        return nrv::StringUtils::ToString(id);
    if (nrv::FileExists(entry))
        return entry;
    return std::nullopt;
}

// The game loads a pak whatever the case of its extension ("X.PAK" too). As with the pattern *.pak, a name
// that is the extension alone matches.
bool HasPakExtension(std::string_view name)
{
    constexpr std::string_view extension = ".pak";
    return name.size() >= extension.size() &&
           FindWithoutCase(name.substr(name.size() - extension.size()), extension) == 0;
}

// Only a regular file, or a link to one, can be loaded: folders, FIFOs and dangling links named like a pak
// are left out.
bool IsLoadablePak(const nrv::String& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The pak files of one Workshop item in name order, each followed by CR LF.
void AppendWorkshopPaks(const nrv::String& itemFolder, nrv::String& text)
{
    nrv::FileFinder finder;
    if (!finder.Open(itemFolder + "/*", nrv::IOFILEFLAG_NoSearchPath))
        return;
    while (finder.Next())
    {
        if (HasPakExtension(finder.Current().m_Name) && IsLoadablePak(finder.CurrentPath()))
            text += finder.CurrentPath() + "\r\n";
    }
    finder.Close();
}

} // namespace

std::vector<nrv::String> SplitModList(std::string_view text)
{
    std::vector<nrv::String> entries;
    nrv::StringUtils::Tokenize(text, ",", entries);
    for (nrv::String& entry : entries)
        entry = nrv::StringUtils::TrimCharacters(entry, c_AsciiWhiteSpace);
    return entries;
}

bool ParseWorkshopUrl(std::string_view text, uint64_t& idOut)
{
    idOut = 0;
    if (FindWithoutCase(text, c_WorkshopHost) == std::string_view::npos)
        return false;
    // The first "id=" counts, even inside a longer parameter name such as "appid=".
    const size_t key = FindWithoutCase(text, "id=");
    if (key == std::string_view::npos)
        return false;
    std::string_view value = text.substr(key + 3);
    value = value.substr(0, value.find('&'));
    return ParseId(value, idOut);
}

bool NormalizeModList(nrv::String& text, bool store)
{
    nrv::String normalized;
    for (const nrv::String& entry : SplitModList(text))
    {
        const std::optional<nrv::String> form = NormalizeEntry(entry);
        if (!form)
            return false;
        if (!normalized.empty())
            normalized += ",";
        normalized += *form;
    }
    if (store)
        text = normalized;
    return true;
}

std::optional<nrv::String> FilterModListPaste(const nrv::String& text)
{
    nrv::String pasted = text;
    if (pasted.empty() || !NormalizeModList(pasted, true))
        return std::nullopt;
    return pasted;
}

ModListContent BuildModListContent(std::string_view modList, const nrv::String& workshopFolder)
{
    ModListContent content;
    for (const nrv::String& entry : SplitModList(modList))
    {
        if (IsInteger(entry))
            AppendWorkshopPaks(workshopFolder + entry, content.m_Text);
        else if (nrv::FileExists(entry))
            content.m_Text += entry + "\r\n";
        else
            content.m_Issues += "The entry '" + entry + "' is neither a mod id or valid path to a pak file";
    }
    return content;
}

bool Tovrin::GenerateModListFile()
{
    const ModListContent content = BuildModListContent(m_ModList, m_WorkshopFolder);
    bool written = true;
    if (!content.m_Issues.empty())
    {
        m_StartPending = false;
        ShowMessageBox(MB_ICONINFORMATION, "Found some issues while generating the list of mods:\r\n %s",
                       content.m_Issues.c_str());
        written = false;
    }
    // The game reads the file while it starts; it never sees half of it.
    if (!nrv::WriteWholeFile(m_ModListFile, content.m_Text.data(), content.m_Text.size()))
    {
        m_StartPending = false;
        ShowMessageBox(MB_ICONERROR, "Could not save %s", m_ModListFile.c_str());
        return false;
    }
    return written;
}

std::optional<String> Tovrin::OnPaste(int32_t id, const String& text, size_t selStart, size_t selEnd)
{
    if (id != IDC_MOD_LIST)
        return FriendlyDialog::OnPaste(id, text, selStart, selEnd);
    if (text.empty())
        return std::nullopt;
    std::optional<String> inserted = FilterModListPaste(text);
    if (!inserted)
        ShowMessageBox(MB_ICONWARNING,
                       "You can only paste a mod ID (workshop steam id), a full path to a local pak "
                       "file, or a steam url pointing to the mod you want to install.");
    return inserted;
}

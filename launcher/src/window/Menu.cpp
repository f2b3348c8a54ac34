// The commands of the window's menu bar.
#include "Menu.h"

#include <cctype>

#include "InstalledFiles.h"
#include "nrv/EngineSettings.h"
#include "nrv/Paths.h"
#include "nrv/StringUtils.h"

#include "Tovrin.h"

namespace
{
// The maker name appears twice in the About box, before the application name and after "Created
// by".
constexpr const char* e_MakerName = "Halvex";
constexpr const char* e_ReleaseYear = "2026";
} // namespace

String ToFileUrl(const String& path)
{
    String url = "file://";
    // Taking each byte as unsigned char keeps bytes above 0x7F non-negative for std::isalnum, and
    // each prints as exactly two hex digits, which the bytes of a UTF-8 name need.
    for (unsigned char c : path)
    {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
            url.push_back(static_cast<char>(c));
        else
            url += FriendlyDialog::FormatText("%%%02X", static_cast<unsigned>(c));
    }
    return url;
}

// The README that ships beside the program, unless the operator names another address.
String Tovrin::GetDocumentationUrl() const
{
    const String setting = nrv::ReadEngineSetting("DocumentationUrl");
    if (!setting.empty())
        return setting;
    return ToFileUrl(FindDocumentationFile("README.md"));
}

void Tovrin::OpenSupportForum()
{
    // An empty or absent setting shows where to add one, instead of opening anything.
    const String address = nrv::ReadEngineSetting("SupportForumUrl");
    if (!address.empty())
    {
        OpenUrl(address);
        return;
    }
    ShowMessageBox(MB_ICONINFORMATION,
                   "No support forum address is set.\r\nAdd a line \"SupportForumUrl=<address>\" to %s and "
                   "choose \"Support forum thread\" again.",
                   nrv::GetEngineSettingsPath().c_str());
}

// Ids not listed here are ignored.
void Tovrin::OnMenuCommand(int32_t id)
{
    switch (id)
    {
    case IDM_EXIT:
        OnCloseRequest();
        break;
    case IDM_LAUNCHER_SETTINGS:
        ShowLauncherSettings();
        break;
    case IDM_DOCUMENTATION:
        OpenUrl(GetDocumentationUrl());
        break;
    case IDM_SUPPORT_FORUM:
        OpenSupportForum();
        break;
    case IDM_ABOUT:
        ShowMessageBox(MB_ICONINFORMATION, "%s %s\r\nCreated by %s, %s", e_MakerName, GetApplicationName(),
                       e_MakerName, e_ReleaseYear);
        break;
    case IDM_RUN_AT_LOGIN:
        ToggleRunAtLogin();
        break;
    default:
        break;
    }
}

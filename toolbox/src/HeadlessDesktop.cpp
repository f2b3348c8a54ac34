// The headless window's state beyond the controls' values: enabling, icons, menu, boxes, choosers, clipboard,
// desktop requests, status bar, title and timers.
#include "toolbox/HeadlessBackend.h"

#include "toolbox/FriendlyDialog.h"

namespace nrv
{

// An id that Find does not resolve returns false; otherwise the flag is stored, and TypeText,
// Click, SelectComboEntry, EditPickerTime and Paste check it before acting.
bool HeadlessBackend::EnableControl(int32_t id, bool enable)
{
    Control* control = Find(id, "EnableControl");
    if (!control)
        return false;
    control->m_Enabled = enable;
    return true;
}

// False both for an unknown id and for a disabled control.
bool HeadlessBackend::IsControlEnabled(int32_t id) const
{
    const Control* control = Find(id, "IsControlEnabled");
    return control && control->m_Enabled;
}

// Both the control and the icon must exist: FindKind rejects an id of another kind, and an iconId
// that FindIcon does not know leaves the old icon in place and returns false.
bool HeadlessBackend::SetIcon(int32_t id, int32_t iconId)
{
    Control* control = FindKind(id, ControlKind::e_Icon, "SetIcon");
    if (!control || !FindIcon(iconId))
        return false;
    control->m_Icon = iconId;
    return true;
}

// IDI_NONE is also what a missing or non-icon control gives.
int32_t HeadlessBackend::GetIcon(int32_t id) const
{
    const Control* control = FindKind(id, ControlKind::e_Icon, "GetIcon");
    return control ? control->m_Icon : IDI_NONE;
}

// Only menu ids already present in m_MenuChecks can be set; an unknown id is not added and returns
// false.
bool HeadlessBackend::SetMenuCheck(int32_t menuId, bool checked)
{
    auto it = m_MenuChecks.find(menuId);
    if (it == m_MenuChecks.end())
        return false;
    it->second = checked;
    return true;
}

// An unknown menu id reads as unchecked.
bool HeadlessBackend::IsMenuChecked(int32_t menuId) const
{
    auto it = m_MenuChecks.find(menuId);
    return it != m_MenuChecks.end() && it->second;
}

// No window is shown; m_MessageBoxes supplies the answer and keeps the call.
int32_t HeadlessBackend::ShowMessageBox(std::string_view text, std::string_view caption, uint32_t type)
{
    return m_MessageBoxes.Answer(text, caption, type);
}

// With the clipboard marked unavailable nothing is stored and false is returned, so the text held
// before stays.
bool HeadlessBackend::CopyToClipboard(std::string_view text)
{
    if (!m_ClipboardAvailable)
        return false;
    m_Clipboard = String(text);
    return true;
}

String HeadlessBackend::GetClipboardText() const
{
    // Unavailable reads as empty text, which Paste treats as nothing to paste.
    return m_ClipboardAvailable ? m_Clipboard : String();
}

String HeadlessBackend::BrowseForFolder(std::string_view title, std::string_view initialFolder)
{
    return m_FolderChooser.Answer(title, initialFolder);
}

// The filters are appended to m_FileFilters, one entry per call, while the chooser gets an empty
// initial folder because this call has none.
String HeadlessBackend::BrowseForFile(std::string_view title, const std::vector<FileFilter>& filters)
{
    m_FileFilters.push_back(filters);
    return m_FileChooser.Answer(title, "");
}

void HeadlessBackend::ShowInFileManager(std::string_view path)
{
    // Nothing is opened; the path is only recorded, in call order, with duplicates kept.
    m_ShownPaths.emplace_back(path);
}
void HeadlessBackend::OpenUrl(std::string_view url)
{
    // Only recorded in m_OpenedUrls, in call order.
    m_OpenedUrls.emplace_back(url);
}
void HeadlessBackend::SetStatusParts(const std::vector<StatusPart>& parts)
{
    m_StatusParts = parts;
}
void HeadlessBackend::SetWindowTitle(std::string_view title)
{
    m_Title = String(title);
}
String HeadlessBackend::GetWindowTitle() const
{
    return m_Title;
}
void HeadlessBackend::SetWindowIcon(int32_t iconId)
{
    // Stored as given; unlike SetIcon, the id is not checked with FindIcon.
    m_WindowIcon = iconId;
}

bool HeadlessBackend::SetAnchor(int32_t id, uint32_t flags)
{
    Control* control = Find(id, "SetAnchor");
    if (!control)
        return false;
    // The flags are stored as given, for a control of any kind.
    control->m_Anchor = flags;
    return true;
}

bool HeadlessBackend::SetTimer(int32_t timerId, uint32_t periodMs)
{
    // The period counts from m_NowMs, the backend's own clock, so the first firing is due at
    // m_NowMs plus the period; TimerTable::Set refuses a zero period.
    return m_Timers.Set(timerId, periodMs, m_NowMs);
}
bool HeadlessBackend::KillTimer(int32_t timerId)
{
    return m_Timers.Kill(timerId);
}

bool HeadlessBackend::DispatchTimer(int32_t timerId)
{
    // A timer is delivered only while a dialog is attached, the window is open and the id is still
    // set, so a killed timer is not delivered; its due time is not changed here.
    if (!m_Dialog || m_Closed || !m_Timers.Has(timerId))
        return false;
    m_Dialog->OnTimer(timerId);
    return true;
}

String HeadlessBackend::GetCueBanner(int32_t id) const
{
    const Control* control = Find(id, "GetCueBanner");
    return control ? control->m_CueBanner : String();
}

String HeadlessBackend::GetPickerFormat(int32_t id) const
{
    const Control* control = Find(id, "GetPickerFormat");
    return control ? control->m_PickerFormat : String();
}

uint32_t HeadlessBackend::GetAnchor(int32_t id) const
{
    const Control* control = Find(id, "GetAnchor");
    return control ? control->m_Anchor : 0;
}

bool HeadlessBackend::IsScrolledToEnd(int32_t id) const
{
    const Control* control = Find(id, "IsScrolledToEnd");
    // False for an unknown id as well.
    return control && control->m_ScrolledToEnd;
}

std::pair<size_t, size_t> HeadlessBackend::GetSelection(int32_t id) const
{
    const Control* control = Find(id, "GetSelection");
    // An unknown id gives the empty range 0 to 0; SetSelection keeps start no greater than end.
    return control ? std::pair{control->m_SelStart, control->m_SelEnd} : std::pair<size_t, size_t>{0, 0};
}

} // namespace nrv

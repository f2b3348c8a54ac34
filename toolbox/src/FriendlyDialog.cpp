/*
 * Forms a dialog base that routes control, picker, menu, timer and window operations through
 * Window(), and routes prompts, clipboard, file choosers, file-manager and URL requests to the
 * DialogBackend attached by CreateDialogWindow. Every wrapper returns a neutral value when nothing
 * is attached: false, an empty String, -1, 0 or a default Timestamp. Message boxes and form
 * dialogs appear only when m_Interactive is set and a backend exists, and both outcomes are
 * logged. The default handlers do nothing, so a dialog overrides only the events it needs.
 */
#include "toolbox/FriendlyDialog.h"

#include "nrv/Log.h"
#include "toolbox/PickerTime.h"

namespace nrv
{

FriendlyDialog::~FriendlyDialog() = default;

bool FriendlyDialog::CreateDialogWindow(DialogBackend& backend)
{
    // The backend and the created flag are set before the backend creates the window, because the
    // headless backend calls OnCreate from inside CreateWindow and the handlers must already reach
    // it. Both are cleared again if creation fails.
    m_Backend = &backend;
    m_WindowCreated = true;
    if (backend.CreateWindow(*this))
        return true;
    NRV_LOG(e_DataError, e_Core, "The dialog window could not be created");
    m_Backend = nullptr;
    m_WindowCreated = false;
    return false;
}

int FriendlyDialog::RunEventLoop(const std::atomic<bool>& stop)
{
    // Without an attached backend there is no loop to run, and 1 is returned as the exit code.
    return m_Backend ? m_Backend->RunEventLoop(stop) : 1;
}

int32_t FriendlyDialog::OnCommand(int32_t, int32_t)
{
    return 0;
}
void FriendlyDialog::OnTimer(int32_t) {}
void FriendlyDialog::OnPickerChanged(int32_t) {}

// The default leaves pasted text unchanged, whatever control and selection range it targets.
std::optional<String> FriendlyDialog::OnPaste(int32_t, const String& text, size_t, size_t)
{
    return text;
}

bool FriendlyDialog::OnCloseRequest()
{
    return true;
}

String FriendlyDialog::GetControlText(int32_t id) const
{
    return Window() ? Window()->GetControlText(id) : String();
}

bool FriendlyDialog::SetControlText(int32_t id, std::string_view text)
{
    return Window() && Window()->SetControlText(id, text);
}

bool FriendlyDialog::SetCueBanner(int32_t id, std::string_view text)
{
    return Window() && Window()->SetCueBanner(id, text);
}

bool FriendlyDialog::IsChecked(int32_t id) const
{
    return Window() && Window()->IsChecked(id);
}
bool FriendlyDialog::SetChecked(int32_t id, bool checked)
{
    return Window() && Window()->SetChecked(id, checked);
}

bool FriendlyDialog::ComboReset(int32_t id)
{
    return Window() && Window()->ComboReset(id);
}

int32_t FriendlyDialog::ComboAddString(int32_t id, std::string_view text)
{
    return Window() ? Window()->ComboAddString(id, text) : -1;
}

int32_t FriendlyDialog::ComboGetCurSel(int32_t id) const
{
    return Window() ? Window()->ComboGetCurSel(id) : -1;
}

bool FriendlyDialog::ComboSetCurSel(int32_t id, int32_t index)
{
    return Window() && Window()->ComboSetCurSel(id, index);
}

int32_t FriendlyDialog::ComboGetCount(int32_t id) const
{
    return Window() ? Window()->ComboGetCount(id) : 0;
}

String FriendlyDialog::ComboGetLBText(int32_t id, int32_t index) const
{
    return Window() ? Window()->ComboGetLBText(id, index) : String();
}

bool FriendlyDialog::SetPickerValue(int32_t id, Timestamp value)
{
    // Values the picker cannot hold are refused and logged before reaching the window. Accepted
    // values are first reduced with ToPickerResolution.
    if (!IsPickerValue(value))
    {
        NRV_LOG(e_CodeWarning, e_Core, "Picker %d cannot hold the value %llu", id,
                static_cast<unsigned long long>(value.m_Value));
        return false;
    }
    return Window() && Window()->SetPickerValue(id, ToPickerResolution(value));
}

Timestamp FriendlyDialog::GetPickerValue(int32_t id) const
{
    return Window() ? Window()->GetPickerValue(id) : Timestamp{};
}

bool FriendlyDialog::SetPickerFormat(int32_t id, std::string_view format)
{
    return Window() && Window()->SetPickerFormat(id, format);
}

bool FriendlyDialog::EnableControl(int32_t id, bool enable)
{
    // Unknown ids fail. A control already in the requested state reports success without calling
    // the window's EnableControl.
    if (!Window() || !Window()->HasControl(id))
        return false;
    if (Window()->IsControlEnabled(id) == enable)
        return true;
    return Window()->EnableControl(id, enable);
}

bool FriendlyDialog::IsControlEnabled(int32_t id) const
{
    return Window() && Window()->IsControlEnabled(id);
}
bool FriendlyDialog::SetIcon(int32_t id, int32_t iconId)
{
    return Window() && Window()->SetIcon(id, iconId);
}
int32_t FriendlyDialog::GetIcon(int32_t id) const
{
    return Window() ? Window()->GetIcon(id) : 0;
}

bool FriendlyDialog::SetMenuCheck(int32_t menuId, bool checked)
{
    return Window() && Window()->SetMenuCheck(menuId, checked);
}

bool FriendlyDialog::IsMenuChecked(int32_t menuId) const
{
    return Window() && Window()->IsMenuChecked(menuId);
}

bool FriendlyDialog::SetLogViewText(int32_t id, std::string_view text)
{
    // Replacing the text leaves the view unscrolled, so it is scrolled to the end afterwards, and
    // both steps must succeed.
    return Window() && Window()->SetControlText(id, text) && Window()->ScrollToEnd(id);
}

bool FriendlyDialog::AppendLogViewText(int32_t id, std::string_view text, size_t keepBytes)
{
    // keepBytes bounds how much text the view retains after appending, with older text trimmed
    // from the front.
    return Window() && Window()->AppendText(id, text, keepBytes);
}

bool FriendlyDialog::SetToolTip(int32_t id, std::string_view text)
{
    return Window() && Window()->SetToolTip(id, text);
}

String FriendlyDialog::GetToolTip(int32_t id) const
{
    return Window() ? Window()->GetToolTip(id) : String();
}

void FriendlyDialog::SetStatusParts(const std::vector<StatusPart>& parts)
{
    if (Window())
        Window()->SetStatusParts(parts);
}

void FriendlyDialog::SetWindowTitle(std::string_view title)
{
    if (Window())
        Window()->SetWindowTitle(title);
}

String FriendlyDialog::GetWindowTitle() const
{
    return Window() ? Window()->GetWindowTitle() : String();
}

void FriendlyDialog::SetWindowIcon(int32_t iconId)
{
    if (Window())
        Window()->SetWindowIcon(iconId);
}

bool FriendlyDialog::SetAnchor(int32_t id, uint32_t flags)
{
    return Window() && Window()->SetAnchor(id, flags);
}

bool FriendlyDialog::SetTimer(int32_t timerId, uint32_t periodMs)
{
    return Window() && Window()->SetTimer(timerId, periodMs);
}

bool FriendlyDialog::KillTimer(int32_t timerId)
{
    return Window() && Window()->KillTimer(timerId);
}

String FriendlyDialog::GetMessageBoxCaption() const
{
    // The caption is taken from the backend's window title, or is empty when no backend is
    // attached.
    return m_Backend ? m_Backend->GetWindowTitle() : String();
}

int32_t FriendlyDialog::ShowMessageBoxText(const String& text, uint32_t type)
{
    // IDNONE is the answer logged and returned whenever no box was shown, because the dialog is
    // not interactive or has no backend.
    int32_t answer = IDNONE;
    if (m_Interactive && m_Backend)
        answer = m_Backend->ShowMessageBox(text, GetMessageBoxCaption(), type);
    NRV_LOG(e_Important, e_Server, "[MessageBox] Message '%s' was answered by '%d' ", text.c_str(), answer);
    return answer;
}

bool FriendlyDialog::ShowFormDialog(FormDialogSpec& form)
{
    // A non-interactive dialog or a missing backend counts as cancelled, and the form is left as
    // it was.
    const bool accepted = m_Interactive && m_Backend && m_Backend->ShowFormDialog(form);
    NRV_LOG(e_Important, e_Server, "[FormDialog] '%s' was %s", form.m_Title.c_str(),
            accepted ? "saved" : "cancelled");
    return accepted;
}

bool FriendlyDialog::CopyToClipboard(std::string_view text)
{
    return m_Backend && m_Backend->CopyToClipboard(text);
}
String FriendlyDialog::GetClipboardText() const
{
    return m_Backend ? m_Backend->GetClipboardText() : String();
}

String FriendlyDialog::BrowseForFolder(std::string_view title, std::string_view initialFolder)
{
    return m_Backend ? m_Backend->BrowseForFolder(title, initialFolder) : String();
}

String FriendlyDialog::BrowseForFile(std::string_view title, const std::vector<FileFilter>& filters)
{
    return m_Backend ? m_Backend->BrowseForFile(title, filters) : String();
}

void FriendlyDialog::ShowInFileManager(std::string_view path)
{
    if (m_Backend)
        m_Backend->ShowInFileManager(path);
}

void FriendlyDialog::OpenUrl(std::string_view url)
{
    if (m_Backend)
        m_Backend->OpenUrl(url);
}

void FriendlyDialog::LogFormatError(const char* format, const char* reason)
{
    NRV_LOG(e_CodeWarning, e_Core, "Bad format '%s': %s", format, reason);
}

} // namespace nrv

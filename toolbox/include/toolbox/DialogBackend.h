#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nrv/String.h"
#include "nrv/Time.h"
#include "toolbox/FormDialog.h"

namespace nrv
{

class FriendlyDialog;

// One part of the status bar.
struct StatusPart
{
    int32_t m_Width = 0; // pixels; the last part always reaches the right border
    int32_t m_Icon = 0;  // an icon id, 0 for none
    String m_Text;
    String m_Tooltip;
};

// One entry of a file chooser's type list, for example {"Shell scripts (*.sh)", "*.sh"}. An entry that lists
// executable programs has no pattern: it shows the files the user may run.
struct FileFilter
{
    String m_Name;
    String m_Pattern;
    bool m_ExecutableOnly = false;
};

// Where to cut the start of a log view's text so that at most keepBytes remain: at the start of a line when
// one begins in the part kept, else at the start of a UTF-8 character. 0 when everything fits.
size_t GetLogTrimOffset(std::string_view text, size_t keepBytes);

// The window as the dialog sees it: everything is addressed by control id. Operations on an id that the
// window does not have, or on a control of the wrong kind, do nothing and answer false, -1, 0 or an empty
// text. Texts are UTF-8. Setting a value from code raises no notification; only the operator's input does.
class DialogBackend
{
public:
    virtual ~DialogBackend() = default;

    // Builds the window from the control table, then calls the dialog's OnCreate.
    virtual bool CreateWindow(FriendlyDialog& dialog) = 0;
    // Delivers events until the flag is set or the window has closed. Returns 0, or non-zero on failure.
    virtual int RunEventLoop(const std::atomic<bool>& stop) = 0;

    virtual bool HasControl(int32_t id) const = 0;
    virtual String GetControlText(int32_t id) const = 0;
    virtual bool SetControlText(int32_t id, std::string_view text) = 0;
    virtual bool SetCueBanner(int32_t id, std::string_view text) = 0;
    virtual bool ScrollToEnd(int32_t id) = 0;
    // Adds text at the end of a log view, drops the oldest text so that at most keepBytes stay (see
    // GetLogTrimOffset) and shows the end.
    virtual bool AppendText(int32_t id, std::string_view text, size_t keepBytes) = 0;
    // The text shown when the pointer rests on a control; screen readers announce it as the control's name.
    virtual bool SetToolTip(int32_t id, std::string_view text) = 0;
    virtual String GetToolTip(int32_t id) const = 0;

    virtual bool IsChecked(int32_t id) const = 0;
    virtual bool SetChecked(int32_t id, bool checked) = 0;

    virtual bool ComboReset(int32_t id) = 0;
    virtual int32_t ComboAddString(int32_t id, std::string_view text) = 0;
    virtual int32_t ComboGetCurSel(int32_t id) const = 0;
    virtual bool ComboSetCurSel(int32_t id, int32_t index) = 0;
    virtual int32_t ComboGetCount(int32_t id) const = 0;
    virtual String ComboGetLBText(int32_t id, int32_t index) const = 0;

    // A picker holds a full instant; the operator edits only its time of day.
    virtual bool SetPickerValue(int32_t id, Timestamp value) = 0;
    virtual Timestamp GetPickerValue(int32_t id) const = 0;
    virtual bool SetPickerFormat(int32_t id, std::string_view format) = 0;

    virtual bool EnableControl(int32_t id, bool enable) = 0;
    virtual bool IsControlEnabled(int32_t id) const = 0;
    virtual bool SetIcon(int32_t id, int32_t iconId) = 0;
    virtual int32_t GetIcon(int32_t id) const = 0;

    virtual bool SetMenuCheck(int32_t menuId, bool checked) = 0;
    virtual bool IsMenuChecked(int32_t menuId) const = 0;

    // Shows the box and answers IDOK, IDCANCEL, IDYES or IDNO. The window's timers keep firing while it is
    // open. A box asked for while another is open, or from a timer's handler, does not stack and does not
    // hold the caller: a plain one (MB_OK) is shown once the open one is closed, answering IDOK at once, and
    // one that asks a question is not shown and answers IDNO (IDCANCEL where it has no No).
    virtual int32_t ShowMessageBox(std::string_view text, std::string_view caption, uint32_t type) = 0;
    // Once the flag is set, open boxes and choosers close (answering as if cancelled) and no other opens: a
    // program asked to stop is not held by a box no one answers.
    virtual void SetStopFlag(const std::atomic<bool>* stop) { (void)stop; }

    // Shows a modal form dialog (see FormDialogSpec); true, with the fields' values set, when the operator
    // pressed OK on a sound form. The window's timers keep firing while it is open. A backend without one
    // answers false.
    virtual bool ShowFormDialog(FormDialogSpec& form)
    {
        (void)form;
        return false;
    }

    virtual bool CopyToClipboard(std::string_view text) = 0;
    virtual String GetClipboardText() const = 0;
    // The chosen path, or empty when cancelled.
    virtual String BrowseForFolder(std::string_view title, std::string_view initialFolder) = 0;
    virtual String BrowseForFile(std::string_view title, const std::vector<FileFilter>& filters) = 0;
    virtual void ShowInFileManager(std::string_view path) = 0;
    virtual void OpenUrl(std::string_view url) = 0;

    virtual void SetStatusParts(const std::vector<StatusPart>& parts) = 0;
    virtual void SetWindowTitle(std::string_view title) = 0;
    virtual String GetWindowTitle() const = 0;
    virtual void SetWindowIcon(int32_t iconId) = 0;
    // Anchor flags (ANCHOR_*) of a control for later changes of the window size.
    virtual bool SetAnchor(int32_t id, uint32_t flags) = 0;

    // Periodic timers: OnTimer(id) every periodMs until killed; setting an existing id restarts it.
    virtual bool SetTimer(int32_t timerId, uint32_t periodMs) = 0;
    virtual bool KillTimer(int32_t timerId) = 0;
};

} // namespace nrv

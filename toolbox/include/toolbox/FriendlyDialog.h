#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/printf.h>

#include "nrv/String.h"
#include "nrv/Time.h"
#include "toolbox/DialogBackend.h"
#include "toolbox/ResourceIds.h"

namespace nrv
{

// Base of a program's main window. The program reads and writes the window only by control id, through the
// backend it was created with, and receives the window's events through the virtual handlers below, which a
// backend calls on the window's thread. Without a backend every operation answers false, 0 or empty.
class FriendlyDialog
{
public:
    FriendlyDialog() = default;
    FriendlyDialog(const FriendlyDialog&) = delete;
    FriendlyDialog& operator=(const FriendlyDialog&) = delete;
    virtual ~FriendlyDialog();

    // Builds the window on the given backend, which must outlive the dialog; OnCreate runs before it returns.
    bool CreateDialogWindow(DialogBackend& backend);
    // Uses the backend for message boxes and choosers before the window exists.
    void AttachBackend(DialogBackend& backend) { m_Backend = &backend; }
    // The caption of message boxes; by default the window's title.
    virtual String GetMessageBoxCaption() const;
    DialogBackend* GetBackend() const { return m_Backend; }
    // Runs the backend's event loop until the flag is set or the window closes.
    int RunEventLoop(const std::atomic<bool>& stop);

    // --- events -------------------------------------------------------------------------------------------
    virtual void OnCreate() {}
    // A control or menu command; code is BN_CLICKED, EN_CHANGE, CBN_SELCHANGE or MENU_SELECTED.
    virtual int32_t OnCommand(int32_t id, int32_t code);
    virtual void OnTimer(int32_t timerId);
    // The operator changed the time of a picker.
    virtual void OnPickerChanged(int32_t id);
    // The operator pastes text into an edit field over the selection [selStart, selEnd) (byte offsets).
    // Answers the text to insert, or nothing to refuse the paste. The default inserts the text unchanged.
    virtual std::optional<String> OnPaste(int32_t id, const String& text, size_t selStart, size_t selEnd);
    // The operator asks to close the window; true lets it close.
    virtual bool OnCloseRequest();
    // The operator pressed F5.
    virtual void OnRefreshKey() {}

    // --- control access -----------------------------------------------------------------------------------
    String GetControlText(int32_t id) const;
    bool SetControlText(int32_t id, std::string_view text);
    template <typename... Args> bool SetControlTextFormat(int32_t id, const char* format, const Args&... args)
    {
        return SetControlText(id, FormatText(format, args...));
    }
    bool SetCueBanner(int32_t id, std::string_view text);
    bool IsChecked(int32_t id) const;
    bool SetChecked(int32_t id, bool checked);

    bool ComboReset(int32_t id);
    int32_t ComboAddString(int32_t id, std::string_view text);
    int32_t ComboGetCurSel(int32_t id) const; // -1 when nothing is selected
    bool ComboSetCurSel(int32_t id, int32_t index);
    int32_t ComboGetCount(int32_t id) const;
    String ComboGetLBText(int32_t id, int32_t index) const;

    // The full value, day part included; false (nothing set) for a value a picker cannot hold.
    bool SetPickerValue(int32_t id, Timestamp value);
    Timestamp GetPickerValue(int32_t id) const;
    bool SetPickerFormat(int32_t id, std::string_view format);

    // Skipped when the control already has the state.
    bool EnableControl(int32_t id, bool enable);
    bool IsControlEnabled(int32_t id) const;
    bool SetIcon(int32_t id, int32_t iconId);
    int32_t GetIcon(int32_t id) const;
    bool SetMenuCheck(int32_t menuId, bool checked);
    bool IsMenuChecked(int32_t menuId) const;

    // Sets the whole text of a log view and shows its end.
    bool SetLogViewText(int32_t id, std::string_view text);
    // Adds text at the end of a log view, keeping at most keepBytes of its newest text, and shows the end.
    bool AppendLogViewText(int32_t id, std::string_view text, size_t keepBytes);
    bool SetToolTip(int32_t id, std::string_view text);
    String GetToolTip(int32_t id) const;
    void SetStatusParts(const std::vector<StatusPart>& parts);
    void SetWindowTitle(std::string_view title);
    String GetWindowTitle() const;
    void SetWindowIcon(int32_t iconId);
    bool SetAnchor(int32_t id, uint32_t flags);
    bool SetTimer(int32_t timerId, uint32_t periodMs);
    bool KillTimer(int32_t timerId);

    // --- boxes, choosers and the desktop ------------------------------------------------------------------
    // Formats the text printf-style, shows it with the window title as caption and logs the answer.
    template <typename... Args> int32_t ShowMessageBox(uint32_t type, const char* format, const Args&... args)
    {
        return ShowMessageBoxText(FormatText(format, args...), type);
    }
    int32_t ShowMessageBoxText(const String& text, uint32_t type);
    // When false, no box is shown and every box answers IDNONE (still logged).
    void SetInteractive(bool interactive) { m_Interactive = interactive; }
    bool IsDialogInteractive() const { return m_Interactive; }

    // A modal form dialog; true when the operator took a sound form with OK (the values are then in form).
    bool ShowFormDialog(FormDialogSpec& form);
    bool CopyToClipboard(std::string_view text);
    String GetClipboardText() const;
    String BrowseForFolder(std::string_view title, std::string_view initialFolder);
    String BrowseForFile(std::string_view title, const std::vector<FileFilter>& filters);
    void ShowInFileManager(std::string_view path);
    void OpenUrl(std::string_view url);

    // printf-style formatting that never throws: a bad format gives the format itself and a log line.
    template <typename... Args> static String FormatText(const char* format, const Args&... args)
    {
        try
        {
            return String(fmt::sprintf(format, args...));
        }
        catch (const std::exception& error)
        {
            LogFormatError(format, error.what());
            return String(format);
        }
    }

private:
    static void LogFormatError(const char* format, const char* reason);

    // Controls exist only once the window does: before that, control access answers empty without asking the
    // backend, which has nothing to find yet.
    DialogBackend* Window() const { return m_WindowCreated ? m_Backend : nullptr; }

    DialogBackend* m_Backend = nullptr;
    bool m_WindowCreated = false;
    bool m_Interactive = true;
};

} // namespace nrv

// The window's base class goes by its plain name, as the program's documents call it.
using nrv::FriendlyDialog;

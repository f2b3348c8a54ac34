#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "toolbox/ControlTable.h"
#include "toolbox/DialogBackend.h"
#include "toolbox/ScriptedAnswers.h"
#include "toolbox/TimerTable.h"

namespace nrv
{

// The window without a display: controls in memory, created from the control table. Message boxes and
// choosers are answered by scripts (by default: No to questions, OK to notices, cancel to choosers), the
// clipboard is a text in memory, and the desktop requests are recorded. Tests also play the operator through
// it.
class HeadlessBackend : public DialogBackend
{
public:
    HeadlessBackend();

    bool CreateWindow(FriendlyDialog& dialog) override;
    // Runs the timers on the real monotonic clock until the flag is set or the window has closed.
    int RunEventLoop(const std::atomic<bool>& stop) override;

    bool HasControl(int32_t id) const override;
    String GetControlText(int32_t id) const override;
    bool SetControlText(int32_t id, std::string_view text) override;
    bool SetCueBanner(int32_t id, std::string_view text) override;
    bool ScrollToEnd(int32_t id) override;
    bool AppendText(int32_t id, std::string_view text, size_t keepBytes) override;
    bool SetToolTip(int32_t id, std::string_view text) override;
    String GetToolTip(int32_t id) const override;
    bool IsChecked(int32_t id) const override;
    bool SetChecked(int32_t id, bool checked) override;
    bool ComboReset(int32_t id) override;
    int32_t ComboAddString(int32_t id, std::string_view text) override;
    int32_t ComboGetCurSel(int32_t id) const override;
    bool ComboSetCurSel(int32_t id, int32_t index) override;
    int32_t ComboGetCount(int32_t id) const override;
    String ComboGetLBText(int32_t id, int32_t index) const override;
    bool SetPickerValue(int32_t id, Timestamp value) override;
    Timestamp GetPickerValue(int32_t id) const override;
    bool SetPickerFormat(int32_t id, std::string_view format) override;
    bool EnableControl(int32_t id, bool enable) override;
    bool IsControlEnabled(int32_t id) const override;
    bool SetIcon(int32_t id, int32_t iconId) override;
    int32_t GetIcon(int32_t id) const override;
    bool SetMenuCheck(int32_t menuId, bool checked) override;
    bool IsMenuChecked(int32_t menuId) const override;
    int32_t ShowMessageBox(std::string_view text, std::string_view caption, uint32_t type) override;
    bool ShowFormDialog(FormDialogSpec& form) override { return m_Forms.Answer(form); }
    bool CopyToClipboard(std::string_view text) override;
    String GetClipboardText() const override;
    String BrowseForFolder(std::string_view title, std::string_view initialFolder) override;
    String BrowseForFile(std::string_view title, const std::vector<FileFilter>& filters) override;
    void ShowInFileManager(std::string_view path) override;
    void OpenUrl(std::string_view url) override;
    void SetStatusParts(const std::vector<StatusPart>& parts) override;
    void SetWindowTitle(std::string_view title) override;
    String GetWindowTitle() const override;
    void SetWindowIcon(int32_t iconId) override;
    bool SetAnchor(int32_t id, uint32_t flags) override;
    bool SetTimer(int32_t timerId, uint32_t periodMs) override;
    bool KillTimer(int32_t timerId) override;

    // --- the operator's input: each raises the notification a real window would -----------------------
    // Replaces the text of an enabled, writable edit field and raises EN_CHANGE.
    bool TypeText(int32_t id, std::string_view text);
    // A button, icon button, check box, radio button or notifying label: BN_CLICKED.
    bool Click(int32_t id);
    bool SelectComboEntry(int32_t id, int32_t index);
    // Sets the time of day of a picker (its day part stays) and raises OnPickerChanged.
    bool EditPickerTime(int32_t id, uint64_t msOfDay);
    bool SetSelection(int32_t id, size_t start, size_t end);
    // Pastes the clipboard's text into an edit field through the dialog's OnPaste.
    bool Paste(int32_t id);
    bool ChooseMenuItem(int32_t menuId);
    bool RequestClose();
    void PressRefreshKey();

    // --- what the window shows and was asked ---------------------------------------------------------------
    FriendlyDialog* GetDialog() const { return m_Dialog; }
    bool IsClosed() const { return m_Closed; }
    String GetCueBanner(int32_t id) const;
    String GetPickerFormat(int32_t id) const;
    uint32_t GetAnchor(int32_t id) const;
    bool IsScrolledToEnd(int32_t id) const;
    std::pair<size_t, size_t> GetSelection(int32_t id) const;
    int32_t GetWindowIcon() const { return m_WindowIcon; }
    const std::vector<StatusPart>& GetStatusParts() const { return m_StatusParts; }
    const std::vector<String>& GetShownPaths() const { return m_ShownPaths; }
    const std::vector<String>& GetOpenedUrls() const { return m_OpenedUrls; }
    const std::vector<std::vector<FileFilter>>& GetFileFilters() const { return m_FileFilters; }

    MessageBoxScript& GetMessageBoxes() { return m_MessageBoxes; }
    FormScript& GetForms() { return m_Forms; }
    ChooserScript& GetFolderChooser() { return m_FolderChooser; }
    ChooserScript& GetFileChooser() { return m_FileChooser; }
    // A clipboard that another program holds: copies fail and reads give nothing.
    void SetClipboardAvailable(bool available) { m_ClipboardAvailable = available; }

    // The timers and the clock the loop runs them on.
    TimerTable& GetTimers() { return m_Timers; }
    uint64_t GetNowMs() const { return m_NowMs; }
    void SetNowMs(uint64_t nowMs) { m_NowMs = nowMs; }
    // Calls OnTimer of a timer that is set; false when it is not.
    bool DispatchTimer(int32_t timerId);

private:
    struct Control
    {
        const ControlSpec* m_Spec = nullptr;
        String m_Text;
        String m_CueBanner;
        bool m_Checked = false;
        bool m_Enabled = true;
        int32_t m_Icon = IDI_NONE;
        std::vector<String> m_Entries;
        int32_t m_Selection = -1;
        Timestamp m_Picker;
        String m_PickerFormat;
        size_t m_SelStart = 0;
        size_t m_SelEnd = 0;
        uint32_t m_Anchor = 0;
        bool m_ScrolledToEnd = false;
        String m_ToolTip;
    };

    Control* Find(int32_t id, const char* operation);
    const Control* Find(int32_t id, const char* operation) const;
    Control* FindKind(int32_t id, ControlKind kind, const char* operation);
    const Control* FindKind(int32_t id, ControlKind kind, const char* operation) const;
    void UntickRadioGroup(int32_t id);
    bool Notify(int32_t id, int32_t code);

    std::map<int32_t, Control> m_Controls;
    std::map<int32_t, bool> m_MenuChecks;
    FriendlyDialog* m_Dialog = nullptr;
    bool m_Closed = false;
    String m_Title;
    int32_t m_WindowIcon = IDI_NONE;
    std::vector<StatusPart> m_StatusParts;
    String m_Clipboard;
    bool m_ClipboardAvailable = true;
    std::vector<String> m_ShownPaths;
    std::vector<String> m_OpenedUrls;
    std::vector<std::vector<FileFilter>> m_FileFilters;
    MessageBoxScript m_MessageBoxes;
    FormScript m_Forms;
    ChooserScript m_FolderChooser;
    ChooserScript m_FileChooser;
    TimerTable m_Timers;
    uint64_t m_NowMs = 0;
};

} // namespace nrv

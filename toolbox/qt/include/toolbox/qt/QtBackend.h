#pragma once

#include <memory>
#include <string>

#include "toolbox/DialogBackend.h"
#include "toolbox/ScriptedAnswers.h"

class QWidget;

namespace nrv
{

// The window on Qt 6 Widgets, built from the same control table as every backend. This header stays free of
// Qt so that a program can choose the backend without compiling against the toolkit.
class QtBackend : public DialogBackend
{
public:
    // Creates the Qt application object when the process has none; argc and argv must outlive the backend.
    QtBackend(int& argc, char** argv);
    ~QtBackend() override;
    QtBackend(const QtBackend&) = delete;
    QtBackend& operator=(const QtBackend&) = delete;

    bool CreateWindow(FriendlyDialog& dialog) override;
    // Shows the window and runs Qt's event loop until the flag is set or the window has closed.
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
    bool ShowFormDialog(FormDialogSpec& form) override;
    void SetStopFlag(const std::atomic<bool>* stop) override;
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

    // Answers boxes and choosers from scripts instead of showing them (for tests and unattended runs);
    // null shows them again. The scripts must outlive their use.
    void SetMessageBoxScript(MessageBoxScript* script);
    void SetChooserScripts(ChooserScript* folders, ChooserScript* files);
    void SetFormScript(FormScript* forms);
    // Renders a form dialog as it would open, without showing it for input, to a PNG file.
    bool RenderFormToPng(FormDialogSpec& form, const std::string& path);
    // Desktop requests (file manager, web browser) are recorded instead of carried out while this is set.
    void SetDesktopRecorder(std::vector<String>* requests);

    // The widget of a control or the top-level window (id 0), for tests and screenshots.
    QWidget* GetWidget(int32_t id) const;
    // Renders the whole window, menu and status bar included, to a PNG file.
    bool RenderToPng(const std::string& path);

    struct Impl;

private:
    std::unique_ptr<Impl> m_Impl;
};

// The Qt window as a program's backend; argc and argv must outlive it.
std::unique_ptr<DialogBackend> CreateQtBackend(int& argc, char** argv);

} // namespace nrv

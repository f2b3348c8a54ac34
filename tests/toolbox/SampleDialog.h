#pragma once

#include <string>
#include <utility>
#include <vector>

#include "toolbox/FriendlyDialog.h"
#include "toolbox/HeadlessBackend.h"

// A small window program: it sets up its window as the launcher does and records every event it receives.
class SampleDialog : public FriendlyDialog
{
public:
    void OnCreate() override
    {
        SetTimer(IDT_REFRESH, 5000);
        SetTimer(IDT_SUPERVISOR, 1000);
        SetWindowTitle("Vorlund - Tovrin 1.0.17");
        SetCueBanner(IDC_GAME_PORT, "Default: 7777");
        SetIcon(IDC_START_STOP, IDI_BUTTON_IDLE);
        ComboAddString(IDC_REGION, "0 - Europe");
        ComboAddString(IDC_REGION, "1 - North America");
        ComboSetCurSel(IDC_REGION, 0);
        m_Created = true;
    }
    int32_t OnCommand(int32_t id, int32_t code) override
    {
        m_Commands.emplace_back(id, code);
        return 0;
    }
    void OnTimer(int32_t timerId) override { m_Timers.push_back(timerId); }
    void OnPickerChanged(int32_t id) override { m_PickerChanges.push_back(id); }
    // The mod list takes digits and commas only; blanks are dropped, anything else refuses the paste.
    std::optional<nrv::String> OnPaste(int32_t id, const nrv::String& text, size_t selStart,
                                       size_t selEnd) override
    {
        m_PasteRanges.emplace_back(selStart, selEnd);
        if (id != IDC_MOD_LIST)
            return FriendlyDialog::OnPaste(id, text, selStart, selEnd);
        nrv::String kept;
        for (char c : text)
        {
            if (c == ' ')
                continue;
            if ((c < '0' || c > '9') && c != ',')
                return std::nullopt;
            kept += c;
        }
        return kept;
    }
    bool OnCloseRequest() override { return ++m_CloseRequests > 1; }

    bool m_Created = false;
    std::vector<std::pair<int32_t, int32_t>> m_Commands;
    std::vector<int32_t> m_Timers;
    std::vector<int32_t> m_PickerChanges;
    std::vector<std::pair<size_t, size_t>> m_PasteRanges;
    int m_CloseRequests = 0;
};

// The sample dialog on a headless window, created.
struct HeadlessWindow
{
    HeadlessWindow() { m_Dialog.CreateDialogWindow(m_Backend); }

    nrv::HeadlessBackend m_Backend;
    SampleDialog m_Dialog;
};

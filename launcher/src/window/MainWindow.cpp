#include "Tovrin.h"

#include <unistd.h>

#include <cstdlib>

#include "nrv/CrashHandler.h"
#include "nrv/Log.h"
#include "nrv/Thread.h"

namespace
{
constexpr uint32_t e_RefreshPeriodMs = 5000;
constexpr uint32_t e_SupervisorPeriodMs = 1000;
} // namespace

std::atomic<bool> Tovrin::s_StopRequested{false};

// The backend answers message boxes from the start: start-up may have to show one before the window exists.
void Tovrin::SetWindowBackend(nrv::DialogBackend* backend)
{
    m_WindowBackend = backend;
    if (backend)
        AttachBackend(*backend);
}

void Tovrin::CreateMainWindow()
{
    if (m_WindowBackend)
        CreateDialogWindow(*m_WindowBackend);
}

void Tovrin::RunMessageLoop()
{
    if (m_WindowBackend)
        RunEventLoop(s_StopRequested);
}

void Tovrin::DestroyMainWindow()
{
    KillTimer(IDT_REFRESH);
    KillTimer(IDT_SUPERVISOR);
}

// The window's creation steps that concern the core; the settings, network and status steps join them in their
// own files.
void Tovrin::OnCreate()
{
    m_RefreshTimer = IDT_REFRESH;
    m_SupervisorTimer = IDT_SUPERVISOR;
    SetTimer(IDT_REFRESH, e_RefreshPeriodMs);
    SetTimer(IDT_SUPERVISOR, e_SupervisorPeriodMs);
    SetWindowTitle(GetTitle());
    SetWindowIcon(IDI_APPLICATION_ICON);
    SetAnchor(IDC_GAME_LOG, ANCHOR_GrowHeight);
    SetAnchor(IDC_STATUS_BAR, ANCHOR_MoveDown);
    SetIcon(IDC_SHOW_CONFIG, IDI_FOLDER_TOOL);
    SetIcon(IDC_SHOW_GAME_LOG, IDI_FOLDER_DOCUMENT);
    SetIcon(IDC_START_STOP, IDI_BUTTON_IDLE);
    SetIcon(IDC_COPY_SERVER_INFO, IDI_CLIPBOARD_LIST);
    for (int32_t id : {IDC_COPY_EXTERNAL_IP, IDC_COPY_ADAPTER_IP, IDC_COPY_MAC_ADDRESS, IDC_COPY_SERVER_NAME,
                       IDC_COPY_SERVER_PASSWORD, IDC_COPY_ADMIN_PASSWORD, IDC_COPY_MOD_LIST, IDC_COPY_RCON_PASSWORD})
        SetIcon(id, IDI_CLIPBOARD);
    InitializeSettingsControls();
    RefreshWindow();
    OnSupervisorTick();
    EnableControl(IDC_SAVE, false);
    // "--start": the operator's press of Start, for a launcher without a window.
    if (m_StartOnLaunch && m_ServerPid == 0)
        StartGameServer();
}

void Tovrin::OnTimer(int32_t timerId)
{
    if (timerId == IDT_REFRESH)
        RefreshWindow();
    else if (timerId == IDT_SUPERVISOR)
        OnSupervisorTick();
}

void Tovrin::OnSupervisorTick()
{
    RefreshProcessState();
    Supervise();
    if (m_StatusObserver && m_StatusText != m_LastObservedStatus)
    {
        m_LastObservedStatus = m_StatusText;
        m_StatusObserver(m_StatusText);
    }
}

// The steps of the 5-second refresh, in their order.
void Tovrin::RefreshWindow()
{
    ScheduleRestart();
    UpdateVersionLabel();
    LoadSettings();
}

int32_t Tovrin::OnCommand(int32_t id, int32_t code)
{
    switch (id)
    {
    case IDC_START_STOP:
        if (code == BN_CLICKED)
            OnStartStopClicked();
        return 1;
    case IDC_RESTART:
        if (code == BN_CLICKED && RefreshProcessState() &&
            ShowMessageBox(MB_ICONQUESTION | MB_YESNO, "Are you sure you want to restart the Server?") == IDYES)
            RestartGameServer();
        return 1;
    case IDC_SAVE:
        if (code != BN_CLICKED)
            return 1;
        if (SaveSettings())
            EnableControl(IDC_SAVE, false);
        else
            ShowMessageBox(MB_ICONERROR, "Some problem occurred when trying to save the settings: Please look at "
                                         "the log files and report the issue.");
        return 1;
    case IDC_RESTART_DAILY:
        // The schedule follows the window's restart controls at once, saved or not.
        ScheduleRestart();
        return 0;
    case IDM_EXIT:
        OnCloseRequest();
        return 1;
    default:
        return 0;
    }
}

void Tovrin::OnPickerChanged(int32_t id)
{
    if (id == IDC_RESTART_TIME || id == IDC_MINIMUM_UPTIME)
        ScheduleRestart();
}

void Tovrin::OnStartStopClicked()
{
    if (RefreshProcessState())
        StopGameServer();
    else
        StartGameServer();
    RefreshWindow();
}

// Closing asks first; the server keeps running either way.
bool Tovrin::OnCloseRequest()
{
    if (ShowMessageBox(MB_ICONQUESTION | MB_YESNO, "Are you sure you want to close the Tovrin?") != IDYES)
        return false;
    EndProcess();
    return true;
}

// The process ends at once, like the window's close: no further clean-up, a running server is left alone. The
// log is written out first, so it keeps its last lines.
void Tovrin::EndProcess()
{
    m_ExitProcess(0);
}

void Tovrin::ExitAfterClose(int code)
{
    nrv::ForceExit(code);
}

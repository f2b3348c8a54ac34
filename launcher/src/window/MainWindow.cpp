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

// The backend answers message boxes from the start: start-up may have to show one before the window exists,
// and SIGTERM must end that one too.
void Tovrin::SetWindowBackend(nrv::DialogBackend* backend)
{
    m_WindowBackend = backend;
    if (!backend)
        return;
    AttachBackend(*backend);
    backend->SetStopFlag(&s_StopRequested);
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

namespace
{

struct CueBanner
{
    int32_t m_Id;
    const char* m_Text;
};

constexpr CueBanner c_CueBanners[] = {
    {IDC_SERVER_NAME, "Name of your server, will appear in the server browser"},
    {IDC_SERVER_PASSWORD, "This will be asked to anyone trying to join the server"},
    {IDC_ADMIN_PASSWORD, "Password to access the in-game admin settings page"},
    {IDC_MOD_LIST, "Comma separated list of mod id (from the Workshop), or local .pak path"},
    {IDC_GAME_PORT, "Default: 7777"},
    {IDC_RAW_UDP_PORT, "Default: 7778"},
    {IDC_QUERY_PORT, "Default: 27015"},
    {IDC_MULTIHOME_IP, "Multihome IP"},
    {IDC_RCON_PORT, "Default: 25575"},
    {IDC_RCON_PASSWORD, "Remote Console Password"},
    {IDC_BROADCAST_TEXT, "Type here the message you wish to send to all players"},
    {IDC_WARNING_MESSAGE_1, "First Rcon message before shutdown"},
    {IDC_WARNING_MESSAGE_2, "Second Rcon message before shutdown"},
    {IDC_WARNING_MESSAGE_3, "Third Rcon message before shutdown"},
};

// Buttons that show only an icon say in words what they do, for the mouse pointer and for screen readers.
struct ButtonTip
{
    int32_t m_Id;
    int32_t m_Icon;
    const char* m_ToolTip;
};

constexpr ButtonTip c_IconButtons[] = {
    {IDC_SHOW_CONFIG, IDI_FOLDER_TOOL, "Show Engine.ini in the file manager"},
    {IDC_SHOW_GAME_LOG, IDI_FOLDER_DOCUMENT, "Show the game log file in the file manager"},
    {IDC_START_STOP, IDI_BUTTON_IDLE, "Start the server"},
    {IDC_COPY_SERVER_INFO, IDI_CLIPBOARD_LIST, "Copy the server information (name, IP, password, version)"},
    {IDC_COPY_EXTERNAL_IP, IDI_CLIPBOARD, "Copy the external IP address"},
    {IDC_COPY_ADAPTER_IP, IDI_CLIPBOARD, "Copy the selected adapter's IP address"},
    {IDC_COPY_MAC_ADDRESS, IDI_CLIPBOARD, "Copy the MAC/hardware address"},
    {IDC_COPY_SERVER_NAME, IDI_CLIPBOARD, "Copy the server name"},
    {IDC_COPY_SERVER_PASSWORD, IDI_CLIPBOARD, "Copy the server password"},
    {IDC_COPY_ADMIN_PASSWORD, IDI_CLIPBOARD, "Copy the admin password"},
    {IDC_COPY_MOD_LIST, IDI_CLIPBOARD, "Copy the mod list"},
    {IDC_COPY_RCON_PASSWORD, IDI_CLIPBOARD, "Copy the RCon password"},
};

} // namespace

// The window's creation steps, in their order.
void Tovrin::OnCreate()
{
    // The mod list's pastes reach OnPaste without further set-up.
    m_RefreshTimer = IDT_REFRESH;
    m_SupervisorTimer = IDT_SUPERVISOR;
    SetTimer(IDT_REFRESH, e_RefreshPeriodMs);
    SetTimer(IDT_SUPERVISOR, e_SupervisorPeriodMs);
    SetWindowTitle(GetTitle());
    SetWindowIcon(IDI_APPLICATION_ICON);
    SetAnchor(IDC_GAME_LOG, ANCHOR_GrowHeight);
    SetAnchor(IDC_STATUS_BAR, ANCHOR_MoveDown);
    for (const CueBanner& banner : c_CueBanners)
        SetCueBanner(banner.m_Id, banner.m_Text);
    for (const ButtonTip& button : c_IconButtons)
    {
        SetIcon(button.m_Id, button.m_Icon);
        SetToolTip(button.m_Id, button.m_ToolTip);
    }
    InitializeSettingsControls();
    SetMenuCheck(IDM_RUN_AT_LOGIN, IsRunAtLoginSet());
    RefreshNetworkInformation();
    RefreshWindow();
    OnSupervisorTick();
    EnableControl(IDC_SAVE, false);
    // "--start": the operator's press of Start, for a demo or a launcher without an operator.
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
    SuperviseHealth();
    UpdateStartStopToolTip();
    UpdateStatusPanel();
    TickUpdates();
    ServeControlRequests();
    StepOperatorReports();
    ReportToAgones();
    m_ServiceNotifier.Alive();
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
    CloseControlChannel();
    FinishRun();
    m_ExitProcess(0);
}

void Tovrin::ExitAfterClose(int code)
{
    nrv::ForceExit(code);
}

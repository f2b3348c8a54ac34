// The window's commands: what each control and menu item does when the operator uses it.
#include "Tovrin.h"
#include "nrv/Paths.h"

namespace
{

// Edit fields whose changes re-evaluate "Save Changes"; other notifications of theirs are ignored.
constexpr int32_t c_SettingEdits[] = {
    IDC_SERVER_NAME,       IDC_SERVER_PASSWORD,  IDC_ADMIN_PASSWORD, IDC_GAME_PORT,         IDC_QUERY_PORT,
    IDC_BACKUP_FOLDER,     IDC_MAX_PLAYERS,      IDC_RCON_PORT,      IDC_MOD_LIST,          IDC_MAX_TICK_RATE,
    IDC_STARTUP_SCRIPT,    IDC_RCON_KARMA,       IDC_RCON_PASSWORD,  IDC_WARNING_MESSAGE_1, IDC_BACKUP_DAYS,
    IDC_WARNING_MESSAGE_2, IDC_WARNING_MESSAGE_3};

// Boxes and radio buttons: any notification re-evaluates "Save Changes".
constexpr int32_t c_SettingButtons[] = {IDC_BRANCH_DEFAULT,
                                        IDC_BRANCH_TESTLIVE,
                                        IDC_VALIDATE,
                                        IDC_MULTIHOME,
                                        IDC_RESTART_DAILY,
                                        IDC_RCON_ENABLED,
                                        IDC_BACKUP_LIMIT,
                                        IDC_BACKUP_ON_SHUTDOWN,
                                        IDC_RUN_STARTUP_SCRIPT,
                                        IDC_START_IF_NOT_RUNNING,
                                        IDC_NO_AUTO_UPDATE,
                                        IDC_BATTLEYE,
                                        IDC_VAC};

// The buttons that copy a field's current text.
constexpr std::pair<int32_t, int32_t> c_CopyFieldButtons[] = {
    {IDC_COPY_SERVER_NAME, IDC_SERVER_NAME},       {IDC_COPY_SERVER_PASSWORD, IDC_SERVER_PASSWORD},
    {IDC_COPY_ADMIN_PASSWORD, IDC_ADMIN_PASSWORD}, {IDC_COPY_MOD_LIST, IDC_MOD_LIST},
    {IDC_COPY_RCON_PASSWORD, IDC_RCON_PASSWORD},
};

// Scans the fixed table in order and stops at the first match; the template takes the table's
// length from its array type, so only a real array, not a pointer, can be passed.
template <size_t N> bool Contains(const int32_t (&ids)[N], int32_t id)
{
    for (int32_t candidate : ids)
        if (candidate == id)
            return true;
    return false;
}

} // namespace

// The entries reach BrowseForFile in this order; the executables entry has no name pattern and
// sets the third member to true instead.
std::vector<nrv::FileFilter> GetStartupScriptFilters()
{
    return {{"All", "*"},
            {"Shell scripts", "*.sh"},
            {"Executable programs", "", true},
            {"Python scripts", "*.py"}};
}

// Name and password come from the controls, so the copy includes unsaved edits; an empty m_Branch
// is shown as "default". For example, revision 123, snapshot 45 and branch "testlive" give "Code
// Version: 123/45 (testlive branch)".
String Tovrin::GetServerInformation() const
{
    const String branch = m_Branch.empty() ? String("default") : m_Branch;
    return "Name: " + GetControlText(IDC_SERVER_NAME) + "\r\n" + "IP: " + m_ExternalIp + "\r\n" +
           "Password: " + GetControlText(IDC_SERVER_PASSWORD) + "\r\n" + "Code Version: " + m_ServerRevision +
           "/" + m_ServerSnapshot + " (" + branch + " branch)\r\n";
}

// Returns 1 when the command ran an action and 0 otherwise, even for setting controls whose change
// re-evaluated "Save Changes". The setting tables are checked before the copy buttons and the
// switch, so an id in a table never reaches the switch.
int32_t Tovrin::OnCommand(int32_t id, int32_t code)
{
    if (Contains(c_SettingEdits, id))
    {
        // Only EN_CHANGE runs the full form check; an edit's other notifications leave the button
        // alone.
        if (code == EN_CHANGE)
            UpdateSaveButton();
        return 0;
    }
    if (Contains(c_SettingButtons, id))
    {
        // Every notification counts here, so a click re-runs CheckForm whether or not the state
        // changed.
        UpdateSaveButton();
        return 0;
    }
    for (const auto& [button, field] : c_CopyFieldButtons)
    {
        if (id == button)
        {
            // The field's current text is copied, unsaved edits included, not the saved setting.
            CopyToClipboard(GetControlText(field));
            return 1;
        }
    }

    switch (id)
    {
    case IDC_VERSION:
        CopyToClipboard(m_ServerRevision + "/" + m_ServerSnapshot);
        return 1;
    case IDC_SHOW_GAME_LOG:
        ShowInFileManager(m_GameLogFile);
        return 1;
    case IDC_START_STOP:
        OnStartStopClicked();
        return 1;
    case IDC_SHOW_CONFIG:
        ShowInFileManager(m_EngineIni.GetPath());
        return 1;
    case IDC_SAVE:
        // On success the button is disabled until the next change. On failure it stays enabled, so
        // the operator can try again.
        if (SaveSettings())
            EnableControl(IDC_SAVE, false);
        else
            ShowMessageBox(MB_ICONERROR,
                           "Some problem occurred when trying to save the settings: Please look at "
                           "the log files and report the issue.");
        return 1;
    // Typing an address selects the adapter that has it before the form is re-checked. Like the
    // other setting edits, this case returns 0.
    case IDC_MULTIHOME_IP:
        if (code != EN_CHANGE)
            return 0;
        SelectAdapterByAddress(GetControlText(IDC_MULTIHOME_IP));
        UpdateSaveButton();
        return 0;
    case IDC_REGION:
        // Only a new selection re-checks the form; unlike the edits, this case then returns 1.
        if (code != CBN_SELCHANGE)
            return 0;
        UpdateSaveButton();
        return 1;
    case IDC_RESTART:
        // The question is asked only when RefreshProcessState reports a running server; otherwise
        // the press does nothing.
        if (RefreshProcessState() && ShowMessageBox(MB_ICONQUESTION | MB_YESNO,
                                                    "Are you sure you want to restart the Server?") == IDYES)
            RestartGameServer();
        return 1;
    case IDC_BROWSE_BACKUP:
        ChooseBackupFolder();
        return 1;
    case IDC_COPY_EXTERNAL_IP:
        CopyToClipboard(m_ExternalIp);
        return 1;
    case IDC_COPY_MAC_ADDRESS:
        CopyToClipboard(m_MacAddress);
        return 1;
    case IDC_COPY_SERVER_INFO:
        CopyToClipboard(GetServerInformation());
        return 1;
    case IDC_COPY_ADAPTER_IP:
        CopyToClipboard(m_LocalIp);
        return 1;
    case IDC_BROWSE_SCRIPT:
        ChooseStartupScript();
        return 1;
    case IDC_BROADCAST:
        // An empty broadcast text sends nothing.
        if (const String message = GetControlText(IDC_BROADCAST_TEXT); !message.empty())
            Broadcast(message);
        return 1;
    // These network controls go on with the notification code, and their handler's answer is
    // returned as it is.
    case IDC_SELECT_ADAPTER:
    case IDC_TEST_PORTS:
    case IDC_ADAPTERS:
    case IDC_REFRESH_NETWORK:
        return OnNetworkCommand(id, code);
    case IDM_EXIT:
    case IDM_LAUNCHER_SETTINGS:
    case IDM_DOCUMENTATION:
    case IDM_SUPPORT_FORUM:
    case IDM_ABOUT:
    case IDM_RUN_AT_LOGIN:
        OnMenuCommand(id);
        return 1;
    default:
        return 0;
    }
}

// Only these five pickers count as settings; changes of any other picker are ignored.
void Tovrin::OnPickerChanged(int32_t id)
{
    switch (id)
    {
    case IDC_RESTART_TIME:
    case IDC_MINIMUM_UPTIME:
    case IDC_WARNING_DELAY_1:
    case IDC_WARNING_DELAY_2:
    case IDC_WARNING_DELAY_3:
        UpdateSaveButton();
        break;
    default:
        break;
    }
}

// A start with unsaved valid changes asks first: the next refresh reloads the files over them.
void Tovrin::OnStartStopClicked()
{
    // One press does one of three things: it stops a running server, cancels a pending start, or
    // starts the server. The start asks first when CheckForm reports unsaved valid changes.
    // CheckForm also updates indicators and the restart schedule, so the question step runs the
    // full form check.
    if (RefreshProcessState())
        StopGameServer();
    else if (IsStartPending())
        CancelPendingStart();
    else if (!CheckForm() ||
             ShowMessageBox(
                 MB_ICONQUESTION | MB_YESNO,
                 "You have unsaved changes, starting the server will reset the values.\r\nDo you want "
                 "to continue and lose your changes?") == IDYES)
    {
        // The supervisor steps on while the question is open: an automatic start may have begun meanwhile.
        if (!RefreshProcessState() && !IsStartPending())
            StartGameServer();
    }
    // The window is refreshed after every branch, including a declined question.
    RefreshWindow();
}

// A chosen folder counts as an edit of the field, as typing it would.
void Tovrin::ChooseBackupFolder()
{
    // The dialog opens at the saved folder, not at the field's text; an empty result leaves both
    // the field and the button unchanged.
    const String folder = BrowseForFolder("Select backup folder", m_BackupFolder);
    if (folder.empty())
        return;
    SetControlText(IDC_BACKUP_FOLDER, folder);
    UpdateSaveButton();
}

// The path is taken as it is, unquoted even with blanks, and only when the file exists.
void Tovrin::ChooseStartupScript()
{
    const String path = BrowseForFile("Select startup script", GetStartupScriptFilters());
    // A cancelled dialog or a path that does not exist leaves the field and the button unchanged.
    if (path.empty() || !nrv::FileExists(path, nrv::IOFILEFLAG_NoSearchPath))
        return;
    SetControlText(IDC_STARTUP_SCRIPT, path);
    UpdateSaveButton();
}

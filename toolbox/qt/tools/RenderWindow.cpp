// Renders the main window, filled with sample values, to a PNG file so its look can be checked without a
// display.
//   QT_QPA_PLATFORM=offscreen render-window [out.png]          the window
//   QT_QPA_PLATFORM=offscreen render-window --icons out.png    every icon at 16, 24 and 48 pixels
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QPainter>
#include <QPixmap>

#include "QtIcons.h"
#include "toolbox/ControlTable.h"

#include "toolbox/FriendlyDialog.h"
#include "toolbox/PickerTime.h"
#include "toolbox/qt/QtBackend.h"

namespace
{

// Fills every kind of control with fixed sample values in OnCreate, so the rendered picture shows
// each control in a typical state rather than empty.
class SampleWindow : public FriendlyDialog
{
public:
    void OnCreate() override
    {
        SetWindowTitle("Vorlund - Tovrin 1.0.17");
        SetWindowIcon(IDI_APPLICATION_ICON);
        // The game log grows by the client area's extra height, and the status bar moves down by
        // it; the Qt backend's ApplyAnchors skips the status bar, which has no creation rectangle.
        SetAnchor(IDC_GAME_LOG, ANCHOR_GrowHeight);
        SetAnchor(IDC_STATUS_BAR, ANCHOR_MoveDown);
        const std::pair<int32_t, const char*> banners[] = {
            {IDC_SERVER_NAME, "Name of your server, will appear in the server browser"},
            {IDC_SERVER_PASSWORD, "This will be asked to anyone trying to join the server"},
            {IDC_MOD_LIST, "Comma separated list of mod id (from the Workshop), or local .pak path"},
            {IDC_MULTIHOME_IP, "Multihome IP"},
            {IDC_RCON_PASSWORD, "Remote Console Password"},
            {IDC_BROADCAST_TEXT, "Type here the message you wish to send to all players"},
            {IDC_WARNING_MESSAGE_3, "Third Rcon message before shutdown"},
        };
        for (const auto& [id, text] : banners)
            SetCueBanner(id, text);
        // Icon buttons show only the icon: ShowIcon clears a push button's text and sizes the icon
        // to the button's smaller side less 6, capped at 64 pixels.
        SetIcon(IDC_SHOW_CONFIG, IDI_FOLDER_TOOL);
        SetIcon(IDC_SHOW_GAME_LOG, IDI_FOLDER_DOCUMENT);
        SetIcon(IDC_START_STOP, IDI_SWITCH_RUNNING);
        SetIcon(IDC_COPY_SERVER_INFO, IDI_CLIPBOARD_LIST);
        for (int32_t id :
             {IDC_COPY_EXTERNAL_IP, IDC_COPY_ADAPTER_IP, IDC_COPY_MAC_ADDRESS, IDC_COPY_SERVER_NAME,
              IDC_COPY_SERVER_PASSWORD, IDC_COPY_ADMIN_PASSWORD, IDC_COPY_MOD_LIST, IDC_COPY_RCON_PASSWORD})
            SetIcon(id, IDI_CLIPBOARD);
        // PlaceControl starts every icon control on the red light, so these calls give the picture
        // a mix of green, yellow and grey.
        for (int32_t id : {IDC_SERVER_NAME_INDICATOR, IDC_MAX_PLAYERS_INDICATOR, IDC_MOD_LIST_INDICATOR,
                           IDC_MAX_TICK_RATE_INDICATOR, IDC_GAME_PORT_RESULT})
            SetIcon(id, IDI_LIGHT_GREEN);
        SetIcon(IDC_SERVER_PASSWORD_INDICATOR, IDI_LIGHT_YELLOW);
        for (int32_t id :
             {IDC_MULTIHOME_INDICATOR, IDC_RAW_UDP_PORT_RESULT, IDC_QUERY_PORT_RESULT, IDC_RCON_PORT_RESULT})
            SetIcon(id, IDI_LIGHT_GREY);
        FillTexts();
        FillPickers();
        // Widths are in dialog-font pixels: SetStatusParts scales each by m_UnitX / 6. With a unit
        // of 7, the 130 becomes 151 pixels. The last part's width is ignored because it takes
        // whatever room is left.
        SetStatusParts(
            {{130, IDI_MONITOR, "System Load: 12.5%", "Shows the global CPU usage of the system."},
             {300, IDI_CALENDAR, "Server Uptime: 2 hours, 5 minutes, 3 seconds", "Server uptime"},
             {240, IDI_MONITOR, " Memory usage: 1.50GB (Peak:1.62GB)", "Memory"},
             {130, IDI_INFORMATION, "Game server is running (Restart in 5 hours, 1 minute, 2 seconds)",
              "Information about the server status"}});
        // One disabled button, so the picture also shows the disabled look.
        EnableControl(IDC_SAVE, false);
    }

private:
    void FillTexts()
    {
        const std::pair<int32_t, const char*> texts[] = {
            {IDC_VERSION, "Version: 1.0.17 (Revision 36281 / Snapshot 118)"},
            {IDC_EXTERNAL_IP, "External IP: 203.0.113.10"},
            {IDC_MAC_ADDRESS, "MAC/Hardware address: 52:54:00:12:34:56"},
            {IDC_SERVER_NAME, "Vorlund Friends Server"},
            {IDC_SERVER_PASSWORD, "secret"},
            {IDC_ADMIN_PASSWORD, "admin-password-1"},
            {IDC_MOD_LIST, "1234567,2345678"},
            {IDC_GAME_PORT, "7777"},
            {IDC_RAW_UDP_PORT, "7778"},
            {IDC_QUERY_PORT, "27015"},
            {IDC_RCON_PORT, "25575"},
            {IDC_MAX_PLAYERS, "30"},
            {IDC_MAX_TICK_RATE, "30"},
            {IDC_RCON_KARMA, "60"},
            {IDC_BACKUP_DAYS, "7"},
            {IDC_BACKUP_FOLDER, "/srv/vorlund/backups"},
            {IDC_WARNING_MESSAGE_1, "Server restarts in 10 minutes"},
            {IDC_WARNING_MESSAGE_2, "Server restarts in 5 minutes"},
        };
        for (const auto& [id, text] : texts)
            SetControlText(id, text);
        for (const char* region : {"0 - Europe", "1 - North America", "2 - Asia"})
            ComboAddString(IDC_REGION, region);
        ComboSetCurSel(IDC_REGION, 0);
        ComboAddString(IDC_ADAPTERS, "192.168.1.20 (eth0)");
        ComboSetCurSel(IDC_ADAPTERS, 0);
        for (int32_t id : {IDC_BRANCH_DEFAULT, IDC_RESTART_DAILY, IDC_START_IF_NOT_RUNNING,
                           IDC_BACKUP_ON_SHUTDOWN, IDC_BACKUP_LIMIT, IDC_BATTLEYE, IDC_RCON_ENABLED})
            SetChecked(id, true);
        // Twelve lines with CRLF endings; %02d gives the seconds field as 01 to 12.
        nrv::String log;
        for (int line = 1; line <= 12; ++line)
            log += FormatText("[2024.05.01-06.00.%02d:000][  0]LogInit: Sample line %d of the game log\r\n",
                              line, line);
        SetLogViewText(IDC_GAME_LOG, log);
    }

    void FillPickers()
    {
        // The warning delays show hours and minutes only.
        for (int32_t id : {IDC_WARNING_DELAY_1, IDC_WARNING_DELAY_2, IDC_WARNING_DELAY_3})
            SetPickerFormat(id, "HH:mm");
        SetPickerValue(IDC_RESTART_TIME, nrv::PickerTimeOfDay(21600));
        SetPickerValue(IDC_MINIMUM_UPTIME, nrv::PickerTimeOfDay(7200));
        SetPickerValue(IDC_WARNING_DELAY_1, nrv::PickerTimeOfDay(600));
        SetPickerValue(IDC_WARNING_DELAY_2, nrv::PickerTimeOfDay(300));
        SetPickerValue(IDC_WARNING_DELAY_3, nrv::PickerTimeOfDay(120));
    }
};

// Lays out one column per icon, 56 pixels apart after an 8-pixel margin, with rows at 16, 24 and
// 48 pixels. With 10 icons the sheet is 10 * 56 + 8 = 568 pixels wide and 8 + 3 * 56 = 176 tall.
// Returns whether the PNG was written.
bool RenderIconSheet(const char* path)
{
    const int sizes[] = {16, 24, 48};
    auto icons = nrv::GetIcons();
    QPixmap sheet(static_cast<int>(icons.size()) * 56 + 8, 8 + 3 * 56);
    sheet.fill(QColor(240, 240, 240));
    QPainter painter(&sheet);
    for (size_t i = 0; i < icons.size(); ++i)
        for (int row = 0; row < 3; ++row)
        {
            QIcon icon = nrv::GetToolboxIcon(icons[i].m_Id);
            // In the 16-pixel row, odd-numbered icons are drawn in the disabled mode, so both
            // looks appear side by side.
            QIcon::Mode mode = row == 0 && i % 2 ? QIcon::Disabled : QIcon::Normal;
            painter.drawPixmap(8 + static_cast<int>(i) * 56, 8 + row * 56, icon.pixmap(sizes[row], mode));
        }
    // The painter is ended before saving, so every drawing is finished on the pixmap when it is
    // written.
    painter.end();
    return sheet.save(path, "PNG");
}

} // namespace

// Returns 0 on success and 1 when creating, rendering or saving fails; on success the output path
// is printed on standard output.
int main(int argc, char** argv)
{
    // The icon sheet needs both the flag and a file name; otherwise the first argument, if any, is
    // taken as the window's output path.
    if (argc > 2 && std::strcmp(argv[1], "--icons") == 0)
    {
        // Qt needs an application object before any pixmap can be drawn, even without a window.
        QApplication application(argc, argv);
        return RenderIconSheet(argv[2]) ? 0 : 1;
    }
    const char* path = argc > 1 ? argv[1] : "tovrin-window.png";
    nrv::QtBackend backend(argc, argv);
    SampleWindow window;
    // The window must be created through the backend before it can be rendered.
    if (!window.CreateDialogWindow(backend) || !backend.RenderToPng(path))
    {
        std::fprintf(stderr, "render-window: could not render the window to %s\n", path);
        return 1;
    }
    std::printf("%s\n", path);
    return 0;
}

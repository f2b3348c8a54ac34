// The launcher on the Qt window: the status bar's parts with their icons and tips, and the menu's check mark.
// TOVRIN_SCREENSHOTS=<folder> keeps a picture of the window and of the opened "Preferences" menu there.
#include <filesystem>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QStatusBar>

#include <gtest/gtest.h>

#include "Tovrin.h"
#include "WindowLauncher.h"
#include "toolbox/qt/QtBackend.h"

namespace
{

// g_Argc and g_Argv form a fixed, nullptr-ended argument list shared by the backend and the
// QApplication in main. Qt keeps using argc and argv after construction, so these must live as
// long as the program does.
int g_Argc = 1;
char g_Name[] = "status-menu-qt-tests";
char* g_Argv[] = {g_Name, nullptr};

// One part of the bar as drawn: its text, whether an icon shows, its tip and its place.
struct DrawnPart
{
    std::string m_Text;
    // Set when any QLabel inside the part's cell holds a non-null pixmap. A part counts as having
    // an icon even if its text label is not the one drawing it.
    bool m_HasIcon = false;
    std::string m_Tooltip;
    // The cell's rectangle in status-bar coordinates, so parts can be compared left to right and
    // against the bar's width.
    QRect m_Rect;
};

class LauncherOnQt : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The message-box script and desktop recorder are wired in before StartUp, so any dialog
        // or desktop call made while starting goes to them.
        m_Backend.SetMessageBoxScript(&m_Boxes);
        m_Backend.SetDesktopRecorder(&m_Desktop);
        m_Launcher.m_BaseFolder = m_Base.Path().string() + "/";
        // A no-op exit hook keeps an exit request from ending the test process.
        m_Launcher.m_ExitProcess = [](int) {};
        m_Launcher.m_CpuLoad = [] { return 0.0f; };
        // Fixed load, uptime and OS text make every status string predictable. The uptime here is
        // 3 days, 4 hours and 5 seconds, which is 273605 seconds.
        m_Launcher.m_SystemUptime = [] { return nrv::TimeSpan::FromSeconds(3 * 86400 + 4 * 3600 + 5); };
        m_Launcher.m_OsVersionText = []
        { return nrv::String("Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0-18-amd64)"); };
        // The backend must be set before StartUp and CreateMainWindow, which build their widgets
        // through it.
        m_Launcher.SetWindowBackend(&m_Backend);
        ASSERT_TRUE(m_Launcher.StartUp());
        m_Launcher.CreateMainWindow();
        // Widget id 0 is taken as the main window. qobject_cast gives nullptr if it is anything
        // else, and the assert then stops the test.
        m_Window = qobject_cast<QMainWindow*>(m_Backend.GetWidget(0));
        ASSERT_NE(m_Window, nullptr);
        m_Window->show();
        // Showing and processing events lays the window out, so the rectangles read by Parts() are
        // real.
        QApplication::processEvents();
    }

    // Collects every non-empty QLabel under the status bar, in findChildren order. It treats each
    // label's parent as the part's cell and reads the tooltip from that cell. Icon labels have no
    // text, so they are skipped here and found again through their cell. It returns an empty list
    // when there is no status bar widget.
    std::vector<DrawnPart> Parts() const
    {
        QApplication::processEvents();
        auto* bar = qobject_cast<QStatusBar*>(m_Backend.GetWidget(IDC_STATUS_BAR));
        std::vector<DrawnPart> parts;
        if (!bar)
            return parts;
        for (QLabel* label : bar->findChildren<QLabel*>())
        {
            if (label->text().isEmpty())
                continue;
            QWidget* cell = label->parentWidget();
            DrawnPart part{label->text().toStdString(), false, cell->toolTip().toStdString(),
                           QRect(cell->mapTo(bar, QPoint(0, 0)), cell->size())};
            for (QLabel* icon : cell->findChildren<QLabel*>())
                part.m_HasIcon = part.m_HasIcon || !icon->pixmap().isNull();
            parts.push_back(part);
        }
        return parts;
    }

    // Returns the first action whose text exactly equals `text` in a top-level menu titled
    // `menuTitle`. When asked, it also reports that menu through `menu`. It returns nullptr when
    // no match exists, including for titles whose action has no submenu.
    QAction* MenuItem(const QString& menuTitle, const QString& text, QMenu** menu = nullptr) const
    {
        for (QAction* top : m_Window->menuBar()->actions())
        {
            if (top->text() != menuTitle || !top->menu())
                continue;
            for (QAction* item : top->menu()->actions())
            {
                if (item->text() != text)
                    continue;
                if (menu)
                    *menu = top->menu();
                return item;
            }
        }
        return nullptr;
    }

    void KeepScreenshot(const QPixmap& picture, const char* name) const
    {
        // An empty grab fails the test even when no folder is set, so every call checks the
        // drawing.
        EXPECT_FALSE(picture.isNull()) << name;
        const char* folder = std::getenv("TOVRIN_SCREENSHOTS");
        // An unset or empty variable means no file is written.
        if (!folder || !*folder)
            return;
        EXPECT_TRUE(picture.save(QString::fromStdString(std::string(folder) + "/" + name), "PNG")) << name;
    }

    // Members are built top to bottom and destroyed in reverse, so the launcher goes before the
    // backend whose widgets it uses. m_Window points into the backend and is not owned here.
    ConfigHome m_Config;
    ScratchFolder m_Base;
    nrv::QtBackend m_Backend{g_Argc, g_Argv};
    nrv::MessageBoxScript m_Boxes;
    std::vector<nrv::String> m_Desktop;
    Tovrin m_Launcher;
    QMainWindow* m_Window = nullptr;
};

TEST_F(LauncherOnQt, StatusBarShowsEachPartWithIconTipAndWidth)
{
    std::vector<DrawnPart> parts = Parts();
    // Even stopped, the bar has four drawn parts; only the first and third are checked before the
    // server state is set.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].m_Text, "System Load: 0.0%");
    EXPECT_EQ(parts[2].m_Text, "Operating System: Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0-18-amd64)");
    EXPECT_EQ(parts[2].m_Tooltip, "Shows the operating system version");
    KeepScreenshot(m_Window->grab(), "launcher-window-stopped.png");

    // The fields are set directly and then drawn by UpdateStatusPanel, with no running server.
    m_Launcher.m_ServerPid = 4242;
    // 2*3600 + 5*60 + 3 = 7503 seconds, shown as "2 hours, 5 minutes, 3 seconds".
    m_Launcher.m_ServerUptime = nrv::TimeSpan::FromSeconds(2 * 3600 + 5 * 60 + 3);
    m_Launcher.m_MemoryInfoValid = true;
    // 1536 << 20 bytes is 1536 MiB, and 1536/1024 gives "1.50GB". The peak, 1659/1024 ≈ 1.62,
    // gives "1.62GB".
    m_Launcher.m_ServerMemory.m_WorkingSetSize = 1536ull << 20;
    m_Launcher.m_ServerMemory.m_PeakWorkingSetSize = 1659ull << 20;
    m_Launcher.m_StatusText = "Game server is running";
    m_Launcher.m_RestartText = "Restart in 5 hours, 1 minute, 2 seconds";
    m_Launcher.m_StatusUpdateCount = 8;
    m_Launcher.UpdateStatusPanel();
    parts = Parts();
    ASSERT_EQ(parts.size(), 4u);
    const char* texts[] = {"System Load: 0.0%", "Server Uptime: 2 hours, 5 minutes, 3 seconds",
                           " Memory usage: 1.50GB (Peak:1.62GB)",
                           "Game server is running (Restart in 5 hours, 1 minute, 2 seconds)"};
    const char* tips[] = {"Shows the global CPU usage of the system.",
                          "Shows how long the server has been running", "Shows how much memory is being used",
                          "Information about the server status"};
    for (size_t i = 0; i < parts.size(); ++i)
    {
        EXPECT_EQ(parts[i].m_Text, texts[i]);
        EXPECT_EQ(parts[i].m_Tooltip, tips[i]);
        EXPECT_TRUE(parts[i].m_HasIcon) << i;
    }
    // Left to right in the given proportions; the last part reaches the right border.
    EXPECT_LT(parts[0].m_Rect.right(), parts[1].m_Rect.left());
    // (The backend scales pixel widths with the font; integer rounding allows a pixel either way.)
    EXPECT_NEAR(parts[1].m_Rect.width() * 130.0 / 300, parts[0].m_Rect.width(), 1.0);
    // The widths keep the ratios 130:300 and 130:240. For example, a 300 px second part implies a
    // 130 px first part.
    EXPECT_NEAR(parts[2].m_Rect.width() * 130.0 / 240, parts[0].m_Rect.width(), 1.0);
    auto* bar = qobject_cast<QStatusBar*>(m_Backend.GetWidget(IDC_STATUS_BAR));
    // The last part's right edge lies within 40 px of the bar's right edge.
    EXPECT_GE(parts[3].m_Rect.right(), bar->width() - 40);
    KeepScreenshot(m_Window->grab(), "launcher-window.png");
}

TEST_F(LauncherOnQt, LaunchAtLoginCarriesTheCheckMarkOfTheEntry)
{
    QMenu* menu = nullptr;
    // `menu` receives the Preferences menu so it can be opened for the screenshot below.
    QAction* item = MenuItem("Preferences", "Launch program on login", &menu);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isCheckable());
    EXPECT_FALSE(item->isChecked());
    // trigger() runs the same path as a click, so the check mark and the stored autostart state
    // must both follow it.
    item->trigger();
    EXPECT_TRUE(item->isChecked());
    EXPECT_TRUE(m_Launcher.IsRunAtLoginSet());
    // Popping up and processing events lays the menu out before it is grabbed. It is hidden again
    // before the second toggle.
    menu->popup(m_Window->mapToGlobal(QPoint(60, 20)));
    QApplication::processEvents();
    KeepScreenshot(menu->grab(), "launcher-menu-checked.png");
    menu->hide();
    item->trigger();
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(m_Launcher.IsRunAtLoginSet());
    // Neither toggle may open a message box.
    EXPECT_TRUE(m_Boxes.GetHistory().empty());

    for (const char* help : {"Documentation", "Support forum thread", "About Tovrin"})
        EXPECT_NE(MenuItem("Help", help), nullptr) << help;
    EXPECT_NE(MenuItem("File", "Exit"), nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    // Unless a platform is already chosen, Qt draws offscreen, so the tests need no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The QApplication exists before any test builds a widget. It takes g_Argc and g_Argv, not
    // main's arguments, which InitGoogleTest rewrites.
    QApplication application(g_Argc, g_Argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

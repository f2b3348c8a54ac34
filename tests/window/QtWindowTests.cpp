// The window's scenarios on the real Qt window offscreen: typing with QTest, clicks, scripted boxes and
// choosers. Then what only the Qt window has: masking, size limits, the look of the status bar.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTest>
#include <QTimeEdit>

#include <atomic>
#include <filesystem>
#include <thread>

#include "../support/LogCapture.h"
#include "ControlClient.h"
#include "Tovrin.h"
#include "WindowDriver.h"
#include "toolbox/qt/QtBackend.h"

namespace
{

// Qt keeps a reference to the argc and argv it is given for the application's whole lifetime, so
// both live in static storage; QApplication in main and every QtBackend share them.
int g_Argc = 1;
// A writable array, because argv entries are char*, not const char*.
char g_Name[] = "window-qt-tests";
// Ends in nullptr, like a real argv.
char* g_Argv[] = {g_Name, nullptr};

// Drives the real Qt widgets as an operator would; the scripted boxes, choosers and desktop
// recorder it hands the backend let the tests queue answers and read back what was asked or shown.
class QtDriver : public WindowDriver
{
public:
    QtDriver() : m_Backend(g_Argc, g_Argv)
    {
        // The body runs after every member is built, so these addresses point at constructed
        // objects.
        m_Backend.SetMessageBoxScript(&m_Boxes);
        m_Backend.SetChooserScripts(&m_Folders, &m_Files);
        m_Backend.SetDesktopRecorder(&m_Desktop);
    }
    nrv::DialogBackend& Backend() override { return m_Backend; }
    // qobject_cast gives nullptr when the id has no widget or the widget is not a T, so callers
    // assert on the result.
    template <typename T> T* Widget(int32_t id) { return qobject_cast<T*>(m_Backend.GetWidget(id)); }

    // Keeps the launcher for DispatchTimer and stops both timers, so refresh and supervisor steps
    // happen only when a test dispatches them; widget 0 is the main window.
    void Opened(Tovrin& launcher) override
    {
        m_Launcher = &launcher;
        // The tests give the timers' turns themselves.
        m_Backend.KillTimer(IDT_REFRESH);
        m_Backend.KillTimer(IDT_SUPERVISOR);
        m_Backend.GetWidget(0)->show();
    }
    // Select-all then one Backspace clears the old text as a single edit, and each character is
    // then its own key event, so the field reports every intermediate text the way typing does.
    void Type(int32_t id, const std::string& text) override
    {
        auto* edit = Widget<QLineEdit>(id);
        ASSERT_NE(edit, nullptr) << id;
        // A disabled field ignores key events, so typing into it would do nothing; asserting first
        // makes the failure name the id.
        ASSERT_TRUE(edit->isEnabled()) << id;
        edit->setFocus();
        edit->selectAll();
        if (!edit->text().isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
        // For "Ünïcödé 9", 'Ü' is above 0x7F and goes as a text-only key event, while ' ' and '9'
        // go through keyClick as ASCII.
        for (QChar character : QString::fromStdString(text))
        {
            // Keys beyond ASCII carry their text, as a keyboard layout that has them sends it.
            if (character.unicode() < 0x80)
                QTest::keyClick(edit, static_cast<char>(character.unicode()));
            else
                QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(character), Qt::NoModifier);
        }
        // Fails, naming the id, if the field ended up with any text other than what was typed.
        EXPECT_EQ(edit->text().toStdString(), text) << id;
    }
    // Check boxes and radio buttons take click(); any other widget gets a left mouse click at its
    // centre, the position QTest uses when none is given.
    void Click(int32_t id) override
    {
        QWidget* widget = m_Backend.GetWidget(id);
        ASSERT_NE(widget, nullptr) << id;
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->isCheckable())
            button->click(); // a box's hit area is its mark and text, not the middle of its cell
        else
            QTest::mouseClick(widget, Qt::LeftButton);
    }
    // Starts one entry away and steps with a key, so the box needs at least two entries: index 3
    // starts at 2 and Down lands on 3; index 0 starts at 1 and Up lands on 0.
    void SelectEntry(int32_t id, int32_t index) override
    {
        auto* combo = Widget<QComboBox>(id);
        ASSERT_NE(combo, nullptr);
        // Arrive at the entry by the keyboard, which reports it as the operator's choice.
        combo->setCurrentIndex(index == 0 ? 1 : index - 1);
        QTest::keyClick(combo, index == 0 ? Qt::Key_Up : Qt::Key_Down);
        EXPECT_EQ(combo->currentIndex(), index);
    }
    // Sets the time directly; a day's milliseconds fit an int, for example 7 * 3600 * 1000 =
    // 25,200,000 gives 07:00.
    void EditPickerTime(int32_t id, uint64_t msOfDay) override
    {
        auto* picker = Widget<QTimeEdit>(id);
        ASSERT_NE(picker, nullptr);
        picker->setTime(QTime::fromMSecsSinceStartOfDay(static_cast<int>(msOfDay)));
    }
    // close() sends the main window a close event, the same one its title bar button sends.
    void RequestClose() override { m_Backend.GetWidget(0)->close(); }
    // Runs the launcher's timer handler synchronously; before Opened there is no launcher and
    // nothing happens.
    void DispatchTimer(int32_t timerId) override
    {
        if (m_Launcher)
            m_Launcher->OnTimer(timerId);
    }
    nrv::MessageBoxScript& Boxes() override { return m_Boxes; }
    nrv::ChooserScript& Folders() override { return m_Folders; }
    nrv::ChooserScript& Files() override { return m_Files; }
    // Of the recorded desktop requests, only those beginning with "show " name a path; rfind at
    // position 0 is a prefix test, and substr(5) drops that five-character prefix.
    std::vector<std::string> ShownPaths() override
    {
        std::vector<std::string> paths;
        for (const String& request : m_Desktop)
            if (request.rfind("show ", 0) == 0)
                paths.push_back(request.substr(5));
        return paths;
    }

    // Not owned; set by Opened.
    Tovrin* m_Launcher = nullptr;
    nrv::QtBackend m_Backend;
    nrv::MessageBoxScript m_Boxes;
    nrv::ChooserScript m_Folders;
    nrv::ChooserScript m_Files;
    // Every desktop request the backend makes, in order.
    std::vector<String> m_Desktop;
};

// Each test gets a fresh driver, and so a fresh backend.
std::unique_ptr<WindowDriver> MakeQtDriver()
{
    return std::make_unique<QtDriver>();
}

// The scenarios plus a handle on the Qt widgets.
class QtWindowTest : public WindowTest
{
protected:
    // Both suites are instantiated only with MakeQtDriver, so m_Driver always holds a QtDriver and
    // this downcast matches.
    QtDriver& Driver() { return static_cast<QtDriver&>(*m_Driver); }
    template <typename T> T* Widget(int32_t id) { return Driver().Widget<T>(id); }
};

} // namespace

// Runs the shared scenarios on the Qt window; PrintTo makes "qt" part of each test's name.
INSTANTIATE_TEST_SUITE_P(Qt, WindowTest, testing::Values(DriverFactory{"qt", &MakeQtDriver}));
// The Qt-only tests below use the same factory.
INSTANTIATE_TEST_SUITE_P(Qt, QtWindowTest, testing::Values(DriverFactory{"qt", &MakeQtDriver}));

// Each password field starts masked and its reveal action switches between Normal and Password;
// copying gives the typed text, not mask characters.
TEST_P(QtWindowTest, PasswordFieldsAreMaskedUntilRevealedAndCopyTheRealText)
{
    Open();
    for (int32_t id : {IDC_SERVER_PASSWORD, IDC_ADMIN_PASSWORD, IDC_RCON_PASSWORD})
    {
        auto* edit = Widget<QLineEdit>(id);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password) << id;
        QAction* reveal = edit->findChild<QAction*>("reveal-password");
        ASSERT_NE(reveal, nullptr) << id;
        EXPECT_EQ(reveal->toolTip(), "Show the password");
        reveal->trigger();
        EXPECT_EQ(edit->echoMode(), QLineEdit::Normal) << id;
        reveal->trigger();
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password) << id;
    }
    m_Driver->Type(IDC_ADMIN_PASSWORD, "hidden-admin");
    m_Driver->Click(IDC_COPY_ADMIN_PASSWORD);
    EXPECT_EQ(m_Driver->Backend().GetClipboardText(), "hidden-admin");
    EXPECT_EQ(m_Launcher.GetIcon(IDC_ADMIN_PASSWORD_INDICATOR), IDI_LIGHT_GREEN);
}

// Minimum equal to maximum width and no maximize button keep the width fixed.
TEST_P(QtWindowTest, TheWindowGrowsTallerNotWiderAndTheLogViewTakesTheHeight)
{
    Open();
    auto* window = Widget<QMainWindow>(0);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->minimumWidth(), window->maximumWidth());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    QWidget* log = Driver().m_Backend.GetWidget(IDC_GAME_LOG);
    ASSERT_NE(log, nullptr);
    const int logHeight = log->height();
    const QSize start = window->size();
    // The resize is clamped at once to the size limits, and processEvents lets the layout place
    // the children before their sizes are read.
    window->resize(start.width() + 200, start.height() + 150);
    QApplication::processEvents();
    EXPECT_EQ(window->width(), start.width());
    EXPECT_EQ(window->height(), start.height() + 150);
    // All 150 extra pixels go to the log view.
    EXPECT_EQ(log->height(), logHeight + 150);
    // Asking for 100 pixels less is clamped to the creation height.
    window->resize(start.width(), start.height() - 100);
    QApplication::processEvents();
    EXPECT_EQ(window->height(), start.height()) << "never smaller than at creation";
    QStatusBar* status = window->statusBar();
    // The status bar is at least one line of text tall and reaches the window's bottom edge.
    EXPECT_GE(status->height(), window->fontMetrics().height());
    EXPECT_EQ(status->geometry().bottom(), window->rect().bottom());
}

TEST_P(QtWindowTest, OpeningLogsNoMissingControlAndIconButtonsHaveNames)
{
    // Records log lines from here on, so any line written during Open can be searched.
    LogCapture log;
    Open();
    EXPECT_TRUE(log.Matching("the window has no control").empty());
    for (int32_t id : {IDC_COPY_SERVER_NAME, IDC_COPY_SERVER_INFO, IDC_SHOW_GAME_LOG, IDC_SHOW_CONFIG,
                       IDC_START_STOP, IDC_COPY_MAC_ADDRESS})
    {
        // These buttons show only an icon, so each needs a tooltip, and its accessible name must
        // match that tooltip.
        QWidget* widget = Driver().m_Backend.GetWidget(id);
        EXPECT_FALSE(widget->toolTip().isEmpty()) << id;
        EXPECT_EQ(widget->accessibleName(), widget->toolTip()) << id;
    }
}

TEST_P(QtWindowTest, TabMovesRowByRow)
{
    Open();
    QWidget* players = Driver().m_Backend.GetWidget(IDC_MAX_PLAYERS);
    // Walks the focus chain, skipping widgets that take no Tab focus; the loop ends on the first
    // one that does, on null, or after wrapping back to the players field.
    QWidget* next = players->nextInFocusChain();
    while (next && next != players && !(next->focusPolicy() & Qt::TabFocus))
        next = next->nextInFocusChain();
    EXPECT_EQ(next, Driver().m_Backend.GetWidget(IDC_MAX_TICK_RATE));
}

TEST_P(QtWindowTest, TheLogViewShowsLinesAndDropsItsOldestText)
{
    Open();
    auto* view = Widget<QPlainTextEdit>(IDC_GAME_LOG);
    ASSERT_NE(view, nullptr);
    // Forty lines of 8 to 9 bytes (about 350 in all) against a limit of 64, so most of the text
    // has to be dropped.
    for (int line = 0; line < 40; ++line)
        m_Launcher.AppendLogViewText(IDC_GAME_LOG, "line " + std::to_string(line) + "\r\n", 64);
    const QString shown = view->toPlainText();
    EXPECT_FALSE(shown.contains('\r'));
    EXPECT_LE(shown.size(), 80);
    // The kept text begins at a line start, not partway through a line, in the view and in the
    // launcher's own text.
    EXPECT_TRUE(shown.startsWith("line ")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("line 39\n")) << shown.toStdString();
    const String kept = m_Launcher.GetControlText(IDC_GAME_LOG);
    EXPECT_LE(kept.size(), 80u);
    EXPECT_EQ(kept.rfind("line ", 0), 0u);
}

// A box waits for the operator, the launcher does not: its supervisor steps on and `tovrin ctl` is answered.
TEST(QtLauncherBox, ControlRequestIsAnsweredWhileABoxIsOpen)
{
    // mkdtemp replaces the XXXXXX in place, so pattern then names the created folder, which the
    // final remove_all deletes.
    char pattern[] = "/tmp/tovrin-box-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string base = std::string(pattern) + "/base/";
    std::filesystem::create_directories(base);
    // Declared outside the inner block, so the launcher, destroyed at its closing brace, goes
    // before its backend.
    nrv::QtBackend backend(g_Argc, g_Argv);
    {
        Tovrin launcher;
        launcher.m_BaseFolder = base;
        // A no-op, so nothing in this run ends the test process.
        launcher.m_ExitProcess = [](int) {};
        launcher.SetWindowBackend(&backend);
        ASSERT_TRUE(launcher.StartUp());
        // The channel is open before the box appears, so the client's request has somewhere to go.
        launcher.OpenControlChannel();
        launcher.CreateMainWindow();

        std::thread client;
        // Atomic because the client thread writes it while the GUI thread reads it; bytes and
        // error are read only after join.
        std::atomic<bool> answered{false};
        std::string bytes;
        std::string error;
        QElapsedTimer sinceOpen;
        // Fires every 20 ms on the GUI thread, inside the message box's own event loop, and acts
        // only while a QMessageBox is the active modal widget.
        QTimer operatorHand;
        QObject::connect(&operatorHand, &QTimer::timeout,
                         [&]
                         {
                             auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                             if (!box)
                                 return;
                             // On the first tick that finds the box, starts the clock and one
                             // client thread; later ticks only decide whether to press OK.
                             if (!client.joinable())
                             {
                                 sinceOpen.start();
                                 client = std::thread(
                                     [&]
                                     {
                                         // The client waits up to 10000 ms, and the 12000 ms bound
                                         // lets that wait run out before OK is pressed regardless.
                                         SendControlRequest(base, "status", 10000, bytes, error);
                                         answered = true;
                                     });
                             }
                             // Clicked once the answer is in, or at the bound.
                             if (answered || sinceOpen.elapsed() > 12000)
                                 box->button(QMessageBox::Ok)->click();
                         });
        operatorHand.start(20);
        // Returns only once OK is pressed, so every control request handled before this line is
        // answered while the box is open.
        launcher.ShowMessageBox(MB_ICONINFORMATION, "Failed patching the game server located at %s", base);
        // Stopped first, so no later tick touches the client thread during the join.
        operatorHand.stop();
        // Not joinable if the box never appeared; bytes then stays empty and the expectation below
        // fails with the error.
        if (client.joinable())
            client.join();
        EXPECT_TRUE(bytes.starts_with("OK\nState: ")) << bytes << error;
        // Closed before the launcher is destroyed at the closing brace.
        launcher.CloseControlChannel();
    }
    std::filesystem::remove_all(pattern);
}

// The platform is chosen when QApplication is built, so the variable is set before it; a platform
// already set outside is kept.
int main(int argc, char** argv)
{
    // The tests never need a display, also when the test list is read.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Built from g_Argv, not argv, so Qt never sees or removes googletest's flags.
    QApplication application(g_Argc, g_Argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

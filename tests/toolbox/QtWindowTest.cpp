// Drives the real Qt window offscreen: the operator's input through Qt's event system, boxes through a
// script.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include "SampleDialog.h"
#include "toolbox/PickerTime.h"
#include "toolbox/qt/QtBackend.h"

using namespace nrv;

namespace
{

// QApplication keeps references to argc and argv, so they must stay valid for the whole run. They
// live here as globals, shared by main and every QtBackend.
int g_Argc = 1;
char g_Name[] = "test_toolbox_qt";
char* g_Argv[] = {g_Name, nullptr};
using Command = std::pair<int32_t, int32_t>;

// A dialog that asks before it restarts, as the launcher's Restart button does.
class AskingDialog : public SampleDialog
{
public:
    // Records the answer to each Restart question so tests can see what the script answered.
    int32_t OnCommand(int32_t id, int32_t code) override
    {
        SampleDialog::OnCommand(id, code);
        if (id == IDC_RESTART)
            m_Answers.push_back(
                ShowMessageBox(MB_ICONQUESTION | MB_YESNO, "Are you sure you want to restart the Server?"));
        return 0;
    }
    std::vector<int32_t> m_Answers;
};

class QtWindow : public testing::Test
{
protected:
    // Members are built in declaration order, so the backend exists before the body wires the
    // script and desktop recorder into it and creates the dialog on it.
    QtWindow() : m_Backend(g_Argc, g_Argv)
    {
        m_Backend.SetMessageBoxScript(&m_Boxes);
        m_Backend.SetDesktopRecorder(&m_Desktop);
        m_Dialog.CreateDialogWindow(m_Backend);
    }
    // Looks up the widget for a control id and casts it. The result is null if the widget is
    // missing or of another class; id 0 gives the main window.
    template <typename T> T* Widget(int32_t id) { return qobject_cast<T*>(m_Backend.GetWidget(id)); }
    std::vector<Command>& Commands() { return m_Dialog.m_Commands; }

    QtBackend m_Backend;
    MessageBoxScript m_Boxes;
    std::vector<String> m_Desktop;
    AskingDialog m_Dialog;
};

} // namespace

TEST_F(QtWindow, EveryControlOfTheTableHasAWidget)
{
    // The backend must have built a widget for every entry of the control table.
    for (const ControlSpec& control : GetMainControls())
        EXPECT_NE(m_Backend.GetWidget(control.m_Id), nullptr) << control.m_Id;
    EXPECT_EQ(m_Dialog.GetWindowTitle(), "Vorlund - Tovrin 1.0.17");
    EXPECT_EQ(m_Dialog.GetControlText(IDC_REGION), "0 - Europe");
    EXPECT_EQ(m_Dialog.GetIcon(IDC_MOD_LIST_INDICATOR), IDI_LIGHT_RED);
    QMainWindow* window = Widget<QMainWindow>(0);
    ASSERT_NE(window, nullptr);
    // Equal minimum and maximum widths mean the window's width is fixed.
    EXPECT_EQ(window->minimumWidth(), window->maximumWidth());
    QStringList menus;
    for (QAction* action : window->menuBar()->actions())
        menus << action->text();
    EXPECT_EQ(menus, (QStringList{"File", "Preferences", "Help"}));
}

TEST_F(QtWindow, TypingRaisesEditNotificationsAndProgramTextDoesNot)
{
    // Text set by the program raises no EN_CHANGE.
    m_Dialog.SetControlText(IDC_SERVER_NAME, "Old");
    EXPECT_TRUE(Commands().empty());
    QLineEdit* edit = Widget<QLineEdit>(IDC_SERVER_NAME);
    edit->selectAll();
    // Typing over the selection sends three keys, so three EN_CHANGE notifications arrive.
    QTest::keyClicks(edit, "Neu");
    EXPECT_EQ(m_Dialog.GetControlText(IDC_SERVER_NAME), "Neu");
    EXPECT_EQ(Commands(), (std::vector<Command>(3, {IDC_SERVER_NAME, EN_CHANGE})));
}

TEST_F(QtWindow, ClicksTickBoxesAndRadioButtonsExcludeEachOther)
{
    QTest::mouseClick(Widget<QCheckBox>(IDC_VAC), Qt::LeftButton);
    // Ticked by the program, so no notification; clicking the other radio then unticks it.
    m_Dialog.SetChecked(IDC_BRANCH_DEFAULT, true);
    QTest::mouseClick(Widget<QRadioButton>(IDC_BRANCH_TESTLIVE), Qt::LeftButton);
    // A second click on a radio that is already ticked still reports BN_CLICKED.
    QTest::mouseClick(Widget<QRadioButton>(IDC_BRANCH_TESTLIVE), Qt::LeftButton); // stays ticked
    // Down moves the combo from entry 0 to entry 1 and raises CBN_SELCHANGE.
    QTest::keyClick(Widget<QComboBox>(IDC_REGION), Qt::Key_Down);
    EXPECT_TRUE(m_Dialog.IsChecked(IDC_VAC));
    EXPECT_TRUE(m_Dialog.IsChecked(IDC_BRANCH_TESTLIVE));
    EXPECT_FALSE(m_Dialog.IsChecked(IDC_BRANCH_DEFAULT));
    EXPECT_EQ(m_Dialog.ComboGetCurSel(IDC_REGION), 1);
    EXPECT_EQ(Commands(), (std::vector<Command>{{IDC_VAC, BN_CLICKED},
                                                {IDC_BRANCH_TESTLIVE, BN_CLICKED},
                                                {IDC_BRANCH_TESTLIVE, BN_CLICKED},
                                                {IDC_REGION, CBN_SELCHANGE}}));
}

TEST_F(QtWindow, ButtonQuestionIsAnsweredByTheScript)
{
    // The first question takes the queued IDYES; the second finds the queue empty and gets the
    // unattended IDNO.
    m_Boxes.QueueAnswer(IDYES);
    QTest::mouseClick(Widget<QPushButton>(IDC_RESTART), Qt::LeftButton);
    QTest::mouseClick(Widget<QPushButton>(IDC_RESTART), Qt::LeftButton);
    EXPECT_EQ(m_Dialog.m_Answers, (std::vector<int32_t>{IDYES, IDNO}));
    ASSERT_EQ(m_Boxes.GetHistory().size(), 2u);
    // The box caption is the window title.
    EXPECT_EQ(m_Boxes.GetHistory()[0].m_Caption, "Vorlund - Tovrin 1.0.17");
    // A disabled button takes no click.
    m_Dialog.EnableControl(IDC_RESTART, false);
    QTest::mouseClick(Widget<QPushButton>(IDC_RESTART), Qt::LeftButton);
    EXPECT_EQ(m_Dialog.m_Answers.size(), 2u);
}

TEST_F(QtWindow, PasteIntoTheModListGoesThroughTheDialog)
{
    QLineEdit* edit = Widget<QLineEdit>(IDC_MOD_LIST);
    m_Dialog.SetControlText(IDC_MOD_LIST, "1,2");
    // The cursor sits between '1' and ','. The filter drops the blank from "9 8", so "98" goes in
    // and the text becomes "198,2".
    edit->setCursorPosition(1);
    QGuiApplication::clipboard()->setText("9 8");
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(m_Dialog.GetControlText(IDC_MOD_LIST), "198,2");
    QGuiApplication::clipboard()->setText("no mod");
    // "no mod" holds letters, so the filter refuses it, and the text and notifications stay as
    // they were.
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(m_Dialog.GetControlText(IDC_MOD_LIST), "198,2");
    EXPECT_EQ(Commands(), (std::vector<Command>{{IDC_MOD_LIST, EN_CHANGE}}));
    // OnPaste was asked both times. The second range is {3, 3} because the cursor now sits after
    // the inserted "98".
    EXPECT_EQ(m_Dialog.m_PasteRanges, (std::vector<std::pair<size_t, size_t>>{{1, 1}, {3, 3}}));
}

TEST_F(QtWindow, PickerEditKeepsTheDayPart)
{
    const Timestamp day = Timestamp{5 * TimeSpan::e_Day};
    m_Dialog.SetPickerFormat(IDC_WARNING_DELAY_1, "HH:mm");
    // Day five plus 600 s. The widget shows only the time of day, 00:10, and the program's set
    // raises no OnPickerChanged.
    ASSERT_TRUE(m_Dialog.SetPickerValue(IDC_WARNING_DELAY_1, day + TimeSpan::FromSeconds(600)));
    EXPECT_EQ(Widget<QTimeEdit>(IDC_WARNING_DELAY_1)->time(), QTime(0, 10));
    EXPECT_TRUE(m_Dialog.m_PickerChanges.empty());
    QTimeEdit* picker = Widget<QTimeEdit>(IDC_WARNING_DELAY_1);
    picker->setCurrentSection(QDateTimeEdit::HourSection);
    // Up in the hour section moves 00:10 to 01:10. The value read back keeps day five, and one
    // change is reported.
    QTest::keyClick(picker, Qt::Key_Up);
    EXPECT_EQ(m_Dialog.GetPickerValue(IDC_WARNING_DELAY_1), day + TimeSpan::FromSeconds(3600 + 600));
    EXPECT_EQ(m_Dialog.m_PickerChanges, std::vector<int32_t>{IDC_WARNING_DELAY_1});
}

TEST_F(QtWindow, MenuCheckMarkFollowsOnlyTheProgram)
{
    QAction* action = nullptr;
    // Searches every menu for the item by its text; if several match, the last one is kept.
    for (QAction* menu : Widget<QMainWindow>(0)->menuBar()->actions())
        for (QAction* item : menu->menu()->actions())
            if (item->text() == "Launch program on login")
                action = item;
    ASSERT_NE(action, nullptr);
    // Triggering the item reports MENU_SELECTED but does not tick it; the check mark changes only
    // through SetMenuCheck.
    action->trigger();
    EXPECT_FALSE(action->isChecked());
    EXPECT_EQ(Commands(), (std::vector<Command>{{IDM_RUN_AT_LOGIN, MENU_SELECTED}}));
    m_Dialog.SetMenuCheck(IDM_RUN_AT_LOGIN, true);
    EXPECT_TRUE(action->isChecked());
    EXPECT_TRUE(m_Dialog.IsMenuChecked(IDM_RUN_AT_LOGIN));
}

TEST_F(QtWindow, CloseAsksTheDialogAndTallerWindowGrowsTheLogView)
{
    QMainWindow* window = Widget<QMainWindow>(0);
    window->show();
    window->close();
    // The close request went to OnCloseRequest, which refuses the first one, so the window stays
    // open.
    EXPECT_TRUE(window->isVisible()); // the sample dialog refuses the first request
    m_Dialog.SetAnchor(IDC_GAME_LOG, ANCHOR_GrowHeight);
    QWidget* log = m_Backend.GetWidget(IDC_GAME_LOG);
    int height = log->height();
    // processEvents lets the resize take effect. The fixed width snaps back to the minimum, and
    // the log view anchored with ANCHOR_GrowHeight takes all 80 extra pixels of height.
    window->resize(window->width() + 100, window->height() + 80);
    QApplication::processEvents();
    EXPECT_EQ(window->width(), window->minimumWidth());
    EXPECT_EQ(log->height(), height + 80);
    // The second request is allowed, and the window hides.
    window->close();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(QtWindow, TimersRunInTheEventLoopUntilTheFlagIsSet)
{
    struct Ticking : SampleDialog
    {
        void OnCreate() override
        {
            SetTimer(IDT_SUPERVISOR, 5);
            SetTimer(IDT_REFRESH, 3000); // ends the loop if the fast timer never fires
        }
        void OnTimer(int32_t id) override
        {
            m_Timers.push_back(id);
            // Stops after three ticks or when the slow timer fires.
            if (id == IDT_REFRESH || m_Timers.size() == 3)
                m_Stop = true;
        }
        std::atomic<bool> m_Stop{false};
    };
    // Ticking sets its own timers in OnCreate, so it gets a backend and dialog of its own.
    QtBackend backend(g_Argc, g_Argv);
    Ticking dialog;
    ASSERT_TRUE(dialog.CreateDialogWindow(backend));
    // RunEventLoop returns 0 once OnTimer sets m_Stop.
    EXPECT_EQ(dialog.RunEventLoop(dialog.m_Stop), 0);
    EXPECT_EQ(std::vector<int32_t>(dialog.m_Timers.begin(), dialog.m_Timers.begin() + 3),
              (std::vector<int32_t>{1, 1, 1}));
}

// The operator's view of the boxes: the visible ones, and a click on the first one's button.
std::vector<QMessageBox*> VisibleBoxes()
{
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.push_back(box);
    return boxes;
}

void Click(QMessageBox* box, QMessageBox::StandardButton which)
{
    // Does nothing if the box has no such button.
    if (QAbstractButton* button = box->button(which))
        button->click();
}

// A step that fails raises its box every time; while the operator's box is open, the window's timer runs on,
// and what the steps raise waits, once each, until that box is closed.
TEST_F(QtWindow, TimersRunWhileABoxIsOpenAndBoxesDoNotStack)
{
    struct FailingSteps : SampleDialog
    {
        // Ticks every 20 ms. Ticks one to five each raise a box; later ticks are only counted.
        void OnCreate() override { SetTimer(IDT_SUPERVISOR, 20); }
        void OnTimer(int32_t id) override
        {
            m_Timers.push_back(id);
            const size_t tick = m_Timers.size();
            // Ticks 1 to 3 raise the same text, tick 4 an error and tick 5 a question.
            if (tick <= 3)
                m_StepAnswers.push_back(
                    ShowMessageBox(MB_ICONINFORMATION, "Failed patching the game server"));
            else if (tick == 4)
                m_StepAnswers.push_back(ShowMessageBox(MB_ICONERROR, "Could not save the mod list"));
            else if (tick == 5)
                m_StepAnswers.push_back(ShowMessageBox(MB_ICONQUESTION | MB_YESNO, "Restart now?"));
        }
        std::vector<int32_t> m_StepAnswers;
    };
    QtBackend backend(g_Argc, g_Argv);
    FailingSteps dialog;
    ASSERT_TRUE(dialog.CreateDialogWindow(backend));

    size_t mostAtOnce = 0;
    size_t ticksWhileOpen = 0;
    std::vector<std::string> shown;
    // Acts as the operator every 10 ms. It notes the most boxes visible at once, clicks OK on any
    // box other than the close question, and answers that question Yes after eight ticks or 5 s.
    QTimer operatorHand;
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    QObject::connect(&operatorHand, &QTimer::timeout,
                     [&]
                     {
                         const std::vector<QMessageBox*> boxes = VisibleBoxes();
                         mostAtOnce = std::max(mostAtOnce, boxes.size());
                         if (boxes.empty())
                             return;
                         QMessageBox* box = boxes.front();
                         if (box->text() != "Are you sure you want to close the Tovrin?")
                         {
                             shown.push_back(box->text().toStdString());
                             return Click(box, QMessageBox::Ok);
                         }
                         // Answered once the steps have run on for a while, or at the bound.
                         if (dialog.m_Timers.size() >= 8 || sinceOpen.elapsed() > 5000)
                         {
                             ticksWhileOpen = dialog.m_Timers.size();
                             Click(box, QMessageBox::Yes);
                         }
                     });
    operatorHand.start(10);

    // The test's own question is shown and waits for operatorHand, while the dialog's timer keeps
    // ticking underneath it.
    EXPECT_EQ(dialog.ShowMessageBox(MB_ICONQUESTION | MB_YESNO, "Are you sure you want to close the Tovrin?"),
              IDYES);
    EXPECT_GE(ticksWhileOpen, 8u) << "the timer stood still while the box was open";
    // Each step got its answer at once, without waiting for the operator: OK for the notices and
    // IDNO for the question.
    EXPECT_EQ(dialog.m_StepAnswers, (std::vector<int32_t>{IDOK, IDOK, IDOK, IDOK, IDNO}))
        << "a step never waits for the operator";
    // Waits until the step boxes have been shown and clicked away, then for five more ticks, to
    // see that the timer still runs once no box is open.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.size() >= 2 && VisibleBoxes().empty(); }, 10000));
    const size_t ticks = dialog.m_Timers.size();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.m_Timers.size() >= ticks + 5; }, 10000));
    // The three identical notices appear once, the step's question is never shown, and at most one
    // box was visible at any time.
    EXPECT_EQ(shown,
              (std::vector<std::string>{"Failed patching the game server", "Could not save the mod list"}));
    EXPECT_EQ(mostAtOnce, 1u);
}

// A program asked to stop (SIGTERM) is not held by a box that no one answers, even one shown before the
// window's loop runs; nor does another box open after it.
TEST_F(QtWindow, StopFlagClosesTheOpenBox)
{
    QtBackend backend(g_Argc, g_Argv);
    std::atomic<bool> stop{false};
    // The backend watches this flag while a box is open.
    backend.SetStopFlag(&stop);
    QElapsedTimer took;
    took.start();
    // Raises the stop flag as soon as any box is visible.
    QTimer signal;
    QObject::connect(&signal, &QTimer::timeout,
                     [&]
                     {
                         const std::vector<QMessageBox*> boxes = VisibleBoxes();
                         if (!boxes.empty())
                             stop = true;
                         // The operator's click, at the bound, so a box left open fails the test and ends it.
                         if (!boxes.empty() && took.elapsed() > 5000)
                             Click(boxes.front(), QMessageBox::Ok);
                     });
    signal.start(10);
    // The box is shown before any event loop runs. Raising the flag must close it well within the
    // 5 s bound.
    backend.ShowMessageBox("There's already a Tovrin running", "Tovrin", MB_ICONERROR);
    EXPECT_TRUE(stop.load());
    EXPECT_LT(took.elapsed(), 5000);
    took.restart();
    // With the flag already set, a new box answers IDCANCEL within a second.
    EXPECT_EQ(backend.ShowMessageBox("Another", "Tovrin", MB_ICONERROR), IDCANCEL);
    EXPECT_LT(took.elapsed(), 1000);
}

TEST_F(QtWindow, StatusBarAndRendering)
{
    // Two parts, each 130 wide with an icon, text and tooltip. The status bar's non-empty labels
    // must show the two texts in order.
    m_Dialog.SetStatusParts(
        {{130, IDI_MONITOR, "System Load: 0.0%", "Shows the global CPU usage of the system."},
         {130, IDI_INFORMATION, "Game server is running", "Information about the server status"}});
    QStringList texts;
    for (QLabel* label : Widget<QStatusBar>(IDC_STATUS_BAR)->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts << label->text();
    EXPECT_EQ(texts, (QStringList{"System Load: 0.0%", "Game server is running"}));
    m_Dialog.OpenUrl("https://example.org/docs");
    // OpenUrl reaches the desktop recorder, which records "open " followed by the URL.
    EXPECT_EQ(m_Desktop, std::vector<String>{"open https://example.org/docs"});

    // QTemporaryDir removes the folder and the image when it goes out of scope.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::string path = folder.filePath("window.png").toStdString();
    // The rendering must write a PNG that QImage can load.
    EXPECT_TRUE(m_Backend.RenderToPng(path));
    EXPECT_FALSE(QImage(QString::fromStdString(path)).isNull());
}

int main(int argc, char** argv)
{
    // Tests run offscreen unless the environment already names a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The single QApplication must exist before any widget is built; main's own argc and argv go
    // to Google Test.
    QApplication application(g_Argc, g_Argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

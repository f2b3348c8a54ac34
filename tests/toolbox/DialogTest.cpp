/*
 * Drives the sample dialog on a headless backend. Each test builds a fresh HeadlessWindow, so
 * OnCreate has already run. It then calls the dialog's setters and getters as the program would,
 * and the backend's TypeText, Click, Paste and similar calls as the operator would. The dialog's
 * recorded vectors (m_Commands, m_PickerChanges, m_PasteRanges) show which side raised events:
 * program calls leave them empty, and each operator action adds one entry. Clipboard, chooser and
 * close answers are set up on the backend before the dialog call that uses them.
 */
#include <gtest/gtest.h>

#include "SampleDialog.h"
#include "toolbox/PickerTime.h"

using namespace nrv;

namespace
{
using Command = std::pair<int32_t, int32_t>;
}

TEST(HeadlessDialog, CreationRunsOnCreateOnTheTableBuiltWindow)
{
    // Constructing HeadlessWindow creates the dialog, so the title, cue banner, icon and combo
    // entries from OnCreate are already in place.
    HeadlessWindow window;
    EXPECT_TRUE(window.m_Dialog.m_Created);
    EXPECT_EQ(window.m_Dialog.GetWindowTitle(), "Vorlund - Tovrin 1.0.17");
    EXPECT_EQ(window.m_Backend.GetCueBanner(IDC_GAME_PORT), "Default: 7777");
    EXPECT_EQ(window.m_Dialog.GetIcon(IDC_START_STOP), IDI_BUTTON_IDLE);
    // Indicators show the red light until the program sets them; texts come from the table.
    EXPECT_EQ(window.m_Dialog.GetIcon(IDC_SERVER_NAME_INDICATOR), IDI_LIGHT_RED);
    EXPECT_EQ(window.m_Dialog.GetControlText(IDC_SAVE), "Save Changes");
    // The combo shows the entry that OnCreate selected with ComboSetCurSel(IDC_REGION, 0).
    EXPECT_EQ(window.m_Dialog.GetControlText(IDC_REGION), "0 - Europe");
    // A second window on the same backend is refused.
    SampleDialog other;
    // The backend already carries a dialog, so this one is refused and stays detached, and
    // GetBackend answers null.
    EXPECT_FALSE(other.CreateDialogWindow(window.m_Backend));
    EXPECT_EQ(other.GetBackend(), nullptr);
}

TEST(HeadlessDialog, ProgramSettersRaiseNoEvents)
{
    HeadlessWindow window;
    FriendlyDialog& dialog = window.m_Dialog;
    // The text is formatted printf-style, so 7777u reads back as "7777".
    EXPECT_TRUE(dialog.SetControlTextFormat(IDC_GAME_PORT, "%u", 7777u));
    EXPECT_TRUE(dialog.SetChecked(IDC_MULTIHOME, true));
    EXPECT_TRUE(dialog.ComboSetCurSel(IDC_REGION, 1));
    EXPECT_TRUE(dialog.SetLogViewText(IDC_GAME_LOG, "line 1\r\nline 2\r\n"));
    // None of the four setters above reached OnCommand; only operator input raises notifications.
    EXPECT_TRUE(window.m_Dialog.m_Commands.empty());
    EXPECT_EQ(dialog.GetControlText(IDC_GAME_PORT), "7777");
    EXPECT_TRUE(dialog.IsChecked(IDC_MULTIHOME));
    // Selecting index 1 makes the combo's text the second entry added in OnCreate.
    EXPECT_EQ(dialog.GetControlText(IDC_REGION), "1 - North America");
    // Setting the log text leaves the view scrolled to its last line.
    EXPECT_TRUE(window.m_Backend.IsScrolledToEnd(IDC_GAME_LOG));
}

TEST(HeadlessDialog, WrongIdsAndKindsAnswerEmpty)
{
    HeadlessWindow window;
    FriendlyDialog& dialog = window.m_Dialog;
    // 9999 names no control, so the setter fails and the getter answers an empty string.
    EXPECT_FALSE(dialog.SetControlText(9999, "x"));
    EXPECT_EQ(dialog.GetControlText(9999), "");
    // IDC_SERVER_NAME is an edit, so check, combo and icon calls on it fail by kind.
    EXPECT_FALSE(dialog.SetChecked(IDC_SERVER_NAME, true));
    EXPECT_EQ(dialog.ComboAddString(IDC_SERVER_NAME, "x"), -1);
    EXPECT_FALSE(dialog.SetIcon(IDC_SERVER_NAME, IDI_LIGHT_GREEN));
    EXPECT_FALSE(dialog.SetIcon(IDC_START_STOP, 108)); // not an icon of the program
    EXPECT_FALSE(dialog.SetMenuCheck(IDM_EXIT, true)); // a plain command has no check mark
    // The combo holds two entries, so index 5 is out of range. After the failed call
    // ComboGetCurSel answers -1, and index -1 has no text.
    EXPECT_FALSE(dialog.ComboSetCurSel(IDC_REGION, 5));
    EXPECT_EQ(dialog.ComboGetCurSel(IDC_REGION), -1);
    EXPECT_EQ(dialog.ComboGetLBText(IDC_REGION, -1), "");
}

TEST(HeadlessDialog, OperatorInputRaisesTheWindowsNotifications)
{
    HeadlessWindow window;
    HeadlessBackend& input = window.m_Backend;
    // Each operator action must add exactly one notification, in the order performed, as compared
    // below.
    EXPECT_TRUE(input.TypeText(IDC_SERVER_NAME, "My Server"));
    EXPECT_TRUE(input.Click(IDC_MULTIHOME));
    // This static notifies, so its click arrives as STN_CLICKED rather than BN_CLICKED.
    EXPECT_TRUE(input.Click(IDC_VERSION));
    EXPECT_TRUE(input.SelectComboEntry(IDC_REGION, 1));
    EXPECT_TRUE(input.ChooseMenuItem(IDM_ABOUT));
    // Clicking the second radio of the branch group also clears IDC_BRANCH_DEFAULT.
    EXPECT_TRUE(input.Click(IDC_BRANCH_TESTLIVE));
    EXPECT_EQ(window.m_Dialog.m_Commands, (std::vector<Command>{{IDC_SERVER_NAME, EN_CHANGE},
                                                                {IDC_MULTIHOME, BN_CLICKED},
                                                                {IDC_VERSION, STN_CLICKED},
                                                                {IDC_REGION, CBN_SELCHANGE},
                                                                {IDM_ABOUT, MENU_SELECTED},
                                                                {IDC_BRANCH_TESTLIVE, BN_CLICKED}}));
    EXPECT_EQ(window.m_Dialog.GetControlText(IDC_SERVER_NAME), "My Server");
    EXPECT_TRUE(window.m_Dialog.IsChecked(IDC_MULTIHOME));
    EXPECT_TRUE(window.m_Dialog.IsChecked(IDC_BRANCH_TESTLIVE));
    EXPECT_FALSE(window.m_Dialog.IsChecked(IDC_BRANCH_DEFAULT));
}

TEST(HeadlessDialog, OperatorCannotUseDisabledOrReadOnlyControls)
{
    HeadlessWindow window;
    HeadlessBackend& input = window.m_Backend;
    // Once the program disables these controls, the backend's input calls report false and deliver
    // nothing.
    window.m_Dialog.EnableControl(IDC_RESTART, false);
    window.m_Dialog.EnableControl(IDC_VAC, false);
    EXPECT_FALSE(window.m_Dialog.IsControlEnabled(IDC_RESTART));
    EXPECT_FALSE(input.Click(IDC_RESTART));
    EXPECT_FALSE(input.Click(IDC_VAC));
    // The read-only edit refuses typed text the same way.
    EXPECT_FALSE(input.TypeText(IDC_RAW_UDP_PORT, "1"));
    EXPECT_FALSE(input.Click(IDC_EXTERNAL_IP)); // a label that does not notify
    EXPECT_FALSE(window.m_Dialog.IsChecked(IDC_VAC));
    // No refused action reached OnCommand.
    EXPECT_TRUE(window.m_Dialog.m_Commands.empty());
}

TEST(HeadlessDialog, RadioButtonsOfAGroupExcludeEachOther)
{
    HeadlessWindow window;
    FriendlyDialog& dialog = window.m_Dialog;
    // SetChecked from the program still keeps the group exclusive: ticking the second radio
    // unticks the first.
    dialog.SetChecked(IDC_BRANCH_DEFAULT, true);
    dialog.SetChecked(IDC_BRANCH_TESTLIVE, true);
    EXPECT_FALSE(dialog.IsChecked(IDC_BRANCH_DEFAULT));
    EXPECT_TRUE(dialog.IsChecked(IDC_BRANCH_TESTLIVE));
    dialog.SetChecked(IDC_VALIDATE, true); // a check box is not part of the group
    EXPECT_TRUE(dialog.IsChecked(IDC_BRANCH_TESTLIVE));
}

TEST(HeadlessDialog, PickerKeepsItsDayPartWhenTheOperatorEditsTheTime)
{
    HeadlessWindow window;
    FriendlyDialog& dialog = window.m_Dialog;
    // Day index 2 counted from a zero Timestamp, so the value has both a day part and a time of
    // day.
    const Timestamp thirdDay = Timestamp{2 * TimeSpan::e_Day};
    // Sub-millisecond ticks are more than the picker holds.
    EXPECT_TRUE(
        dialog.SetPickerValue(IDC_RESTART_TIME, thirdDay + TimeSpan::FromSeconds(6 * 3600) + TimeSpan{1234}));
    // The 1234 ticks are dropped on the way in, so the read-back is exactly 06:00 on that day.
    EXPECT_EQ(dialog.GetPickerValue(IDC_RESTART_TIME), thirdDay + TimeSpan::FromSeconds(6 * 3600));

    // The operator edit gives milliseconds of the day: (7*3600 + 30*60) * 1000 = 27,000,000 ms,
    // that is 07:30. The day part of the earlier value is kept.
    EXPECT_TRUE(window.m_Backend.EditPickerTime(IDC_RESTART_TIME, (7 * 3600 + 30 * 60) * 1000ULL));
    EXPECT_EQ(dialog.GetPickerValue(IDC_RESTART_TIME), thirdDay + TimeSpan::FromSeconds(7 * 3600 + 30 * 60));
    // Only the operator edit raised OnPickerChanged; the program's SetPickerValue did not.
    EXPECT_EQ(window.m_Dialog.m_PickerChanges, std::vector<int32_t>{IDC_RESTART_TIME});

    // A value beyond what a calendar time can hold is not set.
    EXPECT_FALSE(dialog.SetPickerValue(IDC_RESTART_TIME, Timestamp{0x8000'0000'0000'0000ULL}));
    // The refused set leaves the 07:30 value in place.
    EXPECT_EQ(dialog.GetPickerValue(IDC_RESTART_TIME), thirdDay + TimeSpan::FromSeconds(7 * 3600 + 30 * 60));
    // PickerTimeOfDay turns a count of seconds into a Timestamp of that many seconds: 21600 s is
    // 06:00 on day zero.
    EXPECT_EQ(PickerTimeOfDay(21600), Timestamp{21600 * TimeSpan::e_Second});
    EXPECT_TRUE(dialog.SetPickerFormat(IDC_WARNING_DELAY_1, "HH:mm"));
    EXPECT_EQ(window.m_Backend.GetPickerFormat(IDC_WARNING_DELAY_1), "HH:mm");
}

TEST(HeadlessDialog, PasteGoesThroughTheDialogsFilter)
{
    struct Case
    {
        const char* m_Before;
        size_t m_SelStart;
        size_t m_SelEnd;
        const char* m_Clipboard;
        const char* m_After;
        bool m_Changed;
    };
    // Each case starts a fresh window, puts text and a selection into the mod list, fills the
    // clipboard and pastes. SampleDialog::OnPaste drops blanks, keeps digits and commas, and
    // refuses anything else.
    const Case cases[] = {
        {"", 0, 0, "12345, 678", "12345,678", true}, // filtered
        {"1,2", 1, 1, "9", "19,2", true},            // into the middle, nothing added around it
        {"1,2,3", 2, 3, "77", "1,77,3", true},       // over the selection
        {"1", 1, 1, "https://x/?id=5", "1", false},  // refused
        {"1", 1, 1, "", "1", false},                 // nothing on the clipboard
    };
    for (const Case& c : cases)
    {
        HeadlessWindow window;
        window.m_Dialog.SetControlText(IDC_MOD_LIST, c.m_Before);
        window.m_Backend.SetSelection(IDC_MOD_LIST, c.m_SelStart, c.m_SelEnd);
        window.m_Backend.CopyToClipboard(c.m_Clipboard);
        // Paste reports whether the text changed; a refused or empty paste changes nothing.
        EXPECT_EQ(window.m_Backend.Paste(IDC_MOD_LIST), c.m_Changed) << c.m_Clipboard;
        EXPECT_EQ(window.m_Dialog.GetControlText(IDC_MOD_LIST), c.m_After) << c.m_Clipboard;
        // A changed paste raises one EN_CHANGE; an unchanged one raises none.
        EXPECT_EQ(window.m_Dialog.m_Commands.size(), c.m_Changed ? 1u : 0u) << c.m_Clipboard;
        const size_t calls = *c.m_Clipboard ? 1 : 0; // an empty clipboard asks nobody
        // OnPaste runs once per non-empty paste and gets the selection bounds set above. In the
        // third case these are 2 and 3, which cover the '2' of "1,2,3".
        ASSERT_EQ(window.m_Dialog.m_PasteRanges.size(), calls) << c.m_Clipboard;
        if (calls)
        {
            EXPECT_EQ(window.m_Dialog.m_PasteRanges[0].first, c.m_SelStart);
            EXPECT_EQ(window.m_Dialog.m_PasteRanges[0].second, c.m_SelEnd);
        }
    }
}

TEST(HeadlessDialog, PasteElsewhereInsertsTheTextUnchanged)
{
    HeadlessWindow window;
    window.m_Backend.CopyToClipboard("a b");
    // OnPaste records the range for any id, but it hands ids other than the mod list to
    // FriendlyDialog::OnPaste, which inserts "a b" with its blank.
    EXPECT_TRUE(window.m_Backend.Paste(IDC_SERVER_NAME));
    EXPECT_EQ(window.m_Dialog.GetControlText(IDC_SERVER_NAME), "a b");
    // The read-only port field refuses the paste.
    EXPECT_FALSE(window.m_Backend.Paste(IDC_RAW_UDP_PORT));
}

TEST(HeadlessDialog, ClipboardHeldByAnotherProgramFailsQuietly)
{
    HeadlessWindow window;
    EXPECT_TRUE(window.m_Dialog.CopyToClipboard("first"));
    window.m_Backend.SetClipboardAvailable(false);
    // While the clipboard is unavailable, copying fails and reading answers an empty string.
    EXPECT_FALSE(window.m_Dialog.CopyToClipboard("second"));
    EXPECT_EQ(window.m_Dialog.GetClipboardText(), "");
    window.m_Backend.SetClipboardAvailable(true);
    // The refused copy never replaced "first", so it reads back once the clipboard is free again.
    EXPECT_EQ(window.m_Dialog.GetClipboardText(), "first");
}

TEST(HeadlessDialog, ChoosersAnswerScriptedPathsThenCancel)
{
    HeadlessWindow window;
    // The queued path answers the first chooser call. The second call finds nothing queued and
    // answers empty, as a cancel does.
    window.m_Backend.GetFolderChooser().QueuePath("/srv/backups");
    EXPECT_EQ(window.m_Dialog.BrowseForFolder("Select backup folder", "/srv/old"), "/srv/backups");
    EXPECT_EQ(window.m_Dialog.BrowseForFolder("Select backup folder", "/srv/old"), "");
    // Both requests are recorded, each with the initial folder it was passed.
    ASSERT_EQ(window.m_Backend.GetFolderChooser().GetRequests().size(), 2u);
    EXPECT_EQ(window.m_Backend.GetFolderChooser().GetRequests()[0].m_Initial, "/srv/old");

    const std::vector<FileFilter> filters{{"All", "*.*"}, {"Batch scripts", "*.BAT"}};
    // No file is queued, so the file chooser cancels, but it records the filter list it was given:
    // one request, whose second filter is the batch pattern.
    EXPECT_EQ(window.m_Dialog.BrowseForFile("Startup script", filters), "");
    ASSERT_EQ(window.m_Backend.GetFileFilters().size(), 1u);
    EXPECT_EQ(window.m_Backend.GetFileFilters()[0][1].m_Pattern, "*.BAT");
}

TEST(HeadlessDialog, CloseRequestClosesOnlyWhenTheDialogAgrees)
{
    HeadlessWindow window;
    // SampleDialog::OnCloseRequest refuses the first request and allows every later one, so only
    // the second request closes the window.
    EXPECT_FALSE(window.m_Backend.RequestClose());
    EXPECT_FALSE(window.m_Backend.IsClosed());
    EXPECT_TRUE(window.m_Backend.RequestClose());
    EXPECT_TRUE(window.m_Backend.IsClosed());
    // A closed window delivers nothing more.
    EXPECT_FALSE(window.m_Backend.DispatchTimer(IDT_SUPERVISOR));
    std::atomic<bool> stop{false};
    // With the window closed, the loop returns 0 at once, although the stop flag was never set.
    EXPECT_EQ(window.m_Dialog.RunEventLoop(stop), 0);
}

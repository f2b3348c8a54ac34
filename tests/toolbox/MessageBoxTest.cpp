/*
 * Checks how the dialog's message boxes are answered without an operator. It covers
 * GetUnattendedAnswer's defaults by box type, answers queued on the headless backend's
 * MessageBoxScript that take precedence over the default, the echo callback and history, and the
 * log entry each box writes. Every test builds its own HeadlessWindow, so queued answers and
 * history start empty.
 */
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "SampleDialog.h"
#include "toolbox/ScriptedAnswers.h"

using namespace nrv;

TEST(MessageBoxPolicy, UnattendedAnswersNoToQuestionsAndOkToNotices)
{
    // Boxes with a No button default to IDNO, Cancel without No gives IDCANCEL, and boxes with
    // only OK give IDOK.
    const std::pair<uint32_t, int32_t> cases[] = {
        {MB_ICONQUESTION | MB_YESNO, IDNO},
        {MB_YESNOCANCEL, IDNO},
        {MB_OKCANCEL, IDCANCEL},
        {MB_ICONERROR, IDOK},
        {MB_ICONWARNING | MB_OK, IDOK},
        {MB_ICONINFORMATION, IDOK},
    };
    for (const auto& [type, answer] : cases)
        EXPECT_EQ(GetUnattendedAnswer(type), answer) << type;
}

TEST(MessageBoxPolicy, ScriptedAnswersComeFirstThenTheDefault)
{
    HeadlessWindow window;
    MessageBoxScript& boxes = window.m_Backend.GetMessageBoxes();
    boxes.QueueAnswer(IDYES);
    // The queued IDYES answers this box; its text is formatted printf-style from "Restart %s?" and
    // "now".
    EXPECT_EQ(window.m_Dialog.ShowMessageBox(MB_ICONQUESTION | MB_YESNO, "Restart %s?", "now"), IDYES);
    // The queue is now empty, so the question gets the unattended IDNO.
    EXPECT_EQ(window.m_Dialog.ShowMessageBox(MB_ICONQUESTION | MB_YESNO, "Again?"), IDNO);
    boxes.SetDefaultAnswer(IDYES);
    // SetDefaultAnswer replaces that fallback for later boxes.
    EXPECT_EQ(window.m_Dialog.ShowMessageBox(MB_ICONQUESTION | MB_YESNO, "Once more?"), IDYES);

    ASSERT_EQ(boxes.GetHistory().size(), 3u);
    const MessageBoxRecord& first = boxes.GetHistory()[0];
    EXPECT_EQ(first.m_Text, "Restart now?");
    EXPECT_EQ(first.m_Caption, "Vorlund - Tovrin 1.0.17"); // the window title
    EXPECT_EQ(first.m_Type, uint32_t(MB_ICONQUESTION | MB_YESNO));
    EXPECT_EQ(first.m_Answer, IDYES);
}

TEST(MessageBoxPolicy, EchoSeesEveryBox)
{
    HeadlessWindow window;
    std::vector<std::string> echoed;
    window.m_Backend.GetMessageBoxes().SetEcho(
        [&](const MessageBoxRecord& box)
        { echoed.push_back(box.m_Text + "=" + std::to_string(box.m_Answer)); });
    window.m_Dialog.ShowMessageBox(MB_ICONERROR, "Could not save %s", "/x/modlist.txt");
    window.m_Dialog.ShowMessageBox(MB_ICONQUESTION | MB_YESNO, "Are you sure you want to close the Tovrin?");
    EXPECT_EQ(echoed, (std::vector<std::string>{"Could not save /x/modlist.txt=1",
                                                "Are you sure you want to close the Tovrin?=7"}));
}

TEST(MessageBoxLog, EveryBoxIsLoggedWithItsAnswer)
{
    // LogCapture is created first so that it sees the entries from this window's boxes.
    LogCapture log;
    HeadlessWindow window;
    window.m_Backend.GetMessageBoxes().QueueAnswer(IDYES);
    window.m_Dialog.ShowMessageBox(MB_ICONQUESTION | MB_YESNO,
                                   "Are you sure you want to restart the Server?");
    window.m_Dialog.SetInteractive(false);
    // When not interactive, the box is not shown and answers IDNONE; the doubled %% formats to a
    // single % sign.
    int32_t silent = window.m_Dialog.ShowMessageBox(MB_ICONWARNING, "100%% sure: %d", 5);

    EXPECT_EQ(silent, IDNONE);
    EXPECT_EQ(window.m_Backend.GetMessageBoxes().GetHistory().size(),
              1u); // no box shown when not interactive
    using Entry = LogCapture::Entry;
    EXPECT_EQ(
        log.Starting("[MessageBox]"),
        (std::vector<Entry>{
            {e_Important, e_Server,
             "[MessageBox] Message 'Are you sure you want to restart the Server?' was answered by '6' "},
            {e_Important, e_Server, "[MessageBox] Message '100% sure: 5' was answered by '0' "}}));
}

TEST(MessageBoxLog, BadFormatShowsTheFormatInsteadOfFailing)
{
    HeadlessWindow window;
    // The format has two conversions but gets one argument, so the format string itself is shown,
    // and the unattended error box answers IDOK.
    EXPECT_EQ(window.m_Dialog.ShowMessageBox(MB_ICONERROR, "%d%% done and %s", 5), IDOK);
    EXPECT_EQ(window.m_Backend.GetMessageBoxes().GetHistory().at(0).m_Text, "%d%% done and %s");
}

/*
 * Checks the static tables that describe the main window, namely its controls, static items, icons
 * and menu, along with the FindControl, FindIcon and FindMenuItem lookups over them. The tests pin
 * the set of control ids, keep every item inside the window's size, compare sample rows field by
 * field, count each kind, and require unique icon ids and names.
 */
#include "toolbox/ControlTable.h"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

using namespace nrv;

// The range 1004 to 1082 holds 79 ids, and leaving out 1044 and 1074 gives 77, which matches the
// size checked in CountsOfEachKind.
TEST(ControlTable, HoldsEveryIdFrom1004To1082ExceptTheTwoUnused)
{
    std::set<int32_t> ids;
    for (const ControlSpec& control : GetMainControls())
        EXPECT_TRUE(ids.insert(control.m_Id).second) << "duplicate id " << control.m_Id;
    std::set<int32_t> expected;
    for (int32_t id = 1004; id <= 1082; ++id)
        if (id != 1044 && id != 1074)
            expected.insert(id);
    EXPECT_EQ(ids, expected);
}

TEST(ControlTable, EveryItemLiesInsideTheWindow)
{
    const DialogRect& window = GetMainWindowSpec().m_Size;
    EXPECT_EQ(window.m_Width, 702);
    EXPECT_EQ(window.m_Height, 342);
    // The bound is inclusive. The status bar at {0, 330, 702, 12} reaches exactly 702 wide and 342
    // high and still passes.
    for (auto table : {GetMainControls(), GetMainStatics()})
        for (const ControlSpec& item : table)
        {
            const DialogRect& r = item.m_Rect;
            EXPECT_GT(r.m_Width, 0) << item.m_Id << " " << item.m_Text;
            EXPECT_GT(r.m_Height, 0) << item.m_Id << " " << item.m_Text;
            EXPECT_LE(r.m_X + r.m_Width, window.m_Width) << item.m_Id << " " << item.m_Text;
            EXPECT_LE(r.m_Y + r.m_Height, window.m_Height) << item.m_Id << " " << item.m_Text;
        }
}

TEST(ControlTable, KindsTextsAndFlagsOfSampleRows)
{
    struct Row
    {
        int32_t m_Id;
        ControlKind m_Kind;
        const char* m_Text;
        DialogRect m_Rect;
        uint32_t m_Flags;
    };
    // Each rect is x, y, width, height. The flags are compared as a whole word, so a row with 0
    // expects no flag at all.
    const Row rows[] = {
        {IDC_VERSION,
         ControlKind::e_Label,
         "Version:",
         {6, 3, 690, 8},
         CTLFLAG_Centred | CTLFLAG_Notify | CTLFLAG_PathEllipsis},
        {IDC_SELECT_ADAPTER, ControlKind::e_IconButton, "Select", {660, 27, 30, 14}, CTLFLAG_NoIcon},
        {IDC_RAW_UDP_PORT, ControlKind::e_Edit, "", {438, 64, 36, 12}, CTLFLAG_ReadOnly},
        {IDC_GAME_LOG,
         ControlKind::e_LogView,
         "",
         {34, 240, 602, 84},
         CTLFLAG_MultiLine | CTLFLAG_ReadOnly | CTLFLAG_VerticalScroll},
        {IDC_BRANCH_DEFAULT,
         ControlKind::e_Radio,
         "Use the Default branch (Stable Release)",
         {12, 28, 150, 10},
         CTLFLAG_GroupStart},
        {IDC_MULTIHOME, ControlKind::e_Check, "Multihome", {564, 47, 43, 10}, CTLFLAG_TextLeft},
        {IDC_NO_AUTO_UPDATE,
         ControlKind::e_Check,
         "Don't auto-update Server and Mods",
         {173, 27, 181, 10},
         0},
        {IDC_WARNING_DELAY_3, ControlKind::e_Picker, "", {504, 174, 36, 15}, CTLFLAG_RightAligned},
        {IDC_STATUS_BAR, ControlKind::e_StatusBar, "", {0, 330, 702, 12}, 0},
        {IDC_MINIMUM_UPTIME_LABEL, ControlKind::e_Label, "Minimum uptime", {378, 159, 49, 8}, 0},
    };
    for (const Row& row : rows)
    {
        const ControlSpec* spec = FindControl(row.m_Id);
        ASSERT_NE(spec, nullptr) << row.m_Id;
        EXPECT_EQ(spec->m_Kind, row.m_Kind) << row.m_Id;
        EXPECT_STREQ(spec->m_Text, row.m_Text) << row.m_Id;
        EXPECT_EQ(spec->m_Rect.m_X, row.m_Rect.m_X) << row.m_Id;
        EXPECT_EQ(spec->m_Rect.m_Y, row.m_Rect.m_Y) << row.m_Id;
        EXPECT_EQ(spec->m_Rect.m_Width, row.m_Rect.m_Width) << row.m_Id;
        EXPECT_EQ(spec->m_Rect.m_Height, row.m_Rect.m_Height) << row.m_Id;
        EXPECT_EQ(spec->m_Flags, row.m_Flags) << row.m_Id;
    }
    // 1044 is one of the two unused ids, and IDC_STATIC has no entry, so both lookups must return
    // nullptr.
    EXPECT_EQ(FindControl(1044), nullptr);
    EXPECT_EQ(FindControl(IDC_STATIC), nullptr);
}

TEST(ControlTable, CountsOfEachKind)
{
    std::map<ControlKind, int> counts;
    for (const ControlSpec& control : GetMainControls())
        ++counts[control.m_Kind];
    // The nine kinds counted here add up to 75, so two of the 77 controls are of other kinds.
    EXPECT_EQ(counts[ControlKind::e_Edit], 20);
    EXPECT_EQ(counts[ControlKind::e_Check], 11);
    EXPECT_EQ(counts[ControlKind::e_Radio], 2);
    EXPECT_EQ(counts[ControlKind::e_Combo], 2);
    EXPECT_EQ(counts[ControlKind::e_Picker], 5);
    EXPECT_EQ(counts[ControlKind::e_Icon], 11);
    EXPECT_EQ(counts[ControlKind::e_IconButton], 13);
    EXPECT_EQ(counts[ControlKind::e_Button], 7);
    EXPECT_EQ(counts[ControlKind::e_Label], 4);
    EXPECT_EQ(GetMainControls().size(), 77u);

    std::map<ControlKind, int> statics;
    for (const ControlSpec& item : GetMainStatics())
        ++statics[item.m_Kind];
    // These checks need 7 + 13 + 2 = 22 static items of these kinds, with horizontal and vertical
    // lines counted together.
    EXPECT_EQ(statics[ControlKind::e_GroupBox], 7);
    EXPECT_EQ(statics[ControlKind::e_Label], 13);
    EXPECT_EQ(statics[ControlKind::e_HorizontalLine] + statics[ControlKind::e_VerticalLine], 2);
}

TEST(ControlTable, IconsAndMenuHaveUniqueIdsAndNames)
{
    std::set<int32_t> iconIds;
    std::set<std::string> names;
    for (const IconSpec& icon : GetIcons())
    {
        EXPECT_TRUE(iconIds.insert(icon.m_Id).second) << icon.m_Id;
        EXPECT_TRUE(names.insert(icon.m_Name).second) << icon.m_Name;
    }
    // The 21 unique ids also mean there are 21 icons, since any repeat fails the check above.
    EXPECT_EQ(iconIds.size(), 21u);
    EXPECT_NE(FindIcon(IDI_SPINNER_4), nullptr);
    EXPECT_EQ(FindIcon(108), nullptr);

    const std::pair<int32_t, const char*> menu[] = {{IDM_EXIT, "Exit"},
                                                    {IDM_LAUNCHER_SETTINGS, "Launcher settings..."},
                                                    {IDM_RUN_AT_LOGIN, "Launch program on login"},
                                                    {IDM_DOCUMENTATION, "Documentation"},
                                                    {IDM_SUPPORT_FORUM, "Support forum thread"},
                                                    {IDM_ABOUT, "About Tovrin"}};
    for (const auto& [id, text] : menu)
    {
        const MenuItemSpec* item = FindMenuItem(id);
        ASSERT_NE(item, nullptr) << id;
        EXPECT_STREQ(item->m_Text, text);
        // No menu id may also be found as a control, so the two id spaces stay apart.
        EXPECT_EQ(FindControl(id), nullptr);
    }
    EXPECT_EQ(FindMenuItem(IDM_RUN_AT_LOGIN)->m_Kind, MenuItemKind::e_CheckCommand);
    EXPECT_EQ(GetMainMenu().size(), 7u); // six commands and the separator before "About"
}

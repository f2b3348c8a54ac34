#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "toolbox/ResourceIds.h"

namespace nrv
{

enum class ControlKind : int32_t
{
    e_Edit,
    e_Check,
    e_Radio,
    e_Combo,
    e_Picker,
    e_Icon,
    e_IconButton,
    e_Button,
    e_Label,
    e_GroupBox,
    e_HorizontalLine,
    e_VerticalLine,
    e_StatusBar,
    e_LogView,
};

// Style flags of a control.
enum ControlFlags : uint32_t
{
    CTLFLAG_None = 0,
    CTLFLAG_ReadOnly = 1u << 0,
    CTLFLAG_MultiLine = 1u << 1,
    CTLFLAG_VerticalScroll = 1u << 2,
    CTLFLAG_TextLeft = 1u << 3,     // check box with its text left of the box
    CTLFLAG_Centred = 1u << 4,      // label text centred
    CTLFLAG_RightAligned = 1u << 5, // label text, or picker, right-aligned
    CTLFLAG_Notify = 1u << 6,       // label that reports clicks
    CTLFLAG_PathEllipsis = 1u << 7, // long text shortened in its middle
    CTLFLAG_GroupStart = 1u << 8,   // first radio button of its group
    CTLFLAG_NoIcon = 1u << 9,       // icon button that shows its text because no icon is ever set
    CTLFLAG_Password = 1u << 10,    // edit field whose text is masked until the operator reveals it
};

// Position and size in dialog units (a quarter of the average character width, an eighth of its height).
struct DialogRect
{
    int32_t m_X = 0;
    int32_t m_Y = 0;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
};

struct ControlSpec
{
    int32_t m_Id = IDC_STATIC;
    ControlKind m_Kind = ControlKind::e_Label;
    const char* m_Text = "";
    DialogRect m_Rect;
    uint32_t m_Flags = CTLFLAG_None;
    const char* m_Role = "";

    bool Has(ControlFlags flag) const { return (m_Flags & flag) != 0; }
};

struct IconSpec
{
    int32_t m_Id = IDI_NONE;
    const char* m_Name = "";
};

enum class MenuItemKind : int32_t
{
    e_Command,
    e_CheckCommand,
    e_Separator,
};

struct MenuItemSpec
{
    const char* m_Menu = "";
    int32_t m_Id = 0; // 0 for a separator
    const char* m_Text = "";
    MenuItemKind m_Kind = MenuItemKind::e_Command;
};

struct WindowSpec
{
    DialogRect m_Size;      // the client area at creation, in dialog units
    const char* m_FontName; // the dialog font and its size in points
    int32_t m_FontPoints;
    int32_t m_IconId;
    const char* m_Caption; // replaced by the application's title at creation
};

// The main window, written once and read by every backend.
const WindowSpec& GetMainWindowSpec();
// Every control with an id, in resource order.
std::span<const ControlSpec> GetMainControls();
// The labels, group boxes and lines without an id.
std::span<const ControlSpec> GetMainStatics();
std::span<const IconSpec> GetIcons();
// Menu 103, in display order.
std::span<const MenuItemSpec> GetMainMenu();

// Null when the id is not a control of the main window.
const ControlSpec* FindControl(int32_t id);
// Null when the id is not a known icon.
const IconSpec* FindIcon(int32_t id);
const MenuItemSpec* FindMenuItem(int32_t id);

const char* GetControlKindName(ControlKind kind);

// Whether the operator can move the keyboard focus onto a control of this kind.
bool IsFocusKind(ControlKind kind);
// The ids of the controls that take the keyboard focus, in the order Tab visits them: group box by group box
// in reading order, and inside each the rows from top to bottom, each row from left to right.
std::vector<int32_t> GetMainTabOrder();

} // namespace nrv

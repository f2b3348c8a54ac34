// The operator's input on the headless window: each action changes the control as a click or a key would and
// raises the notification a real window raises.
#include "toolbox/HeadlessBackend.h"

#include <algorithm>

#include "toolbox/FriendlyDialog.h"
#include "toolbox/PickerTime.h"

namespace nrv
{

bool HeadlessBackend::Notify(int32_t id, int32_t code)
{
    // The dialog gets the code only while attached and open, yet true is returned either way, so
    // the callers' results reflect only their own checks.
    if (m_Dialog && !m_Closed)
        m_Dialog->OnCommand(id, code);
    return true;
}

bool HeadlessBackend::TypeText(int32_t id, std::string_view text)
{
    Control* control = FindKind(id, ControlKind::e_Edit, "TypeText");
    // Refused for a missing, non-edit, disabled or read-only control; the new text replaces the
    // whole content, then EN_CHANGE follows as it would after typing.
    if (!control || !control->m_Enabled || control->m_Spec->Has(CTLFLAG_ReadOnly))
        return false;
    SetControlText(id, text);
    return Notify(id, EN_CHANGE);
}

bool HeadlessBackend::Click(int32_t id)
{
    Control* control = Find(id, "Click");
    if (!control || !control->m_Enabled)
        return false;
    switch (control->m_Spec->m_Kind)
    {
    case ControlKind::e_Button:
    case ControlKind::e_IconButton:
        return Notify(id, BN_CLICKED);
    case ControlKind::e_Check:
        // The check toggles before the notification, so the dialog reads the new state.
        control->m_Checked = !control->m_Checked;
        return Notify(id, BN_CLICKED);
    case ControlKind::e_Radio:
        // A radio only ever turns on: clicking one already checked leaves it checked.
        SetChecked(id, true);
        return Notify(id, BN_CLICKED);
    case ControlKind::e_Label:
        // A label answers only when its spec has the Notify flag; otherwise the click returns
        // false.
        return control->m_Spec->Has(CTLFLAG_Notify) && Notify(id, STN_CLICKED);
    default:
        return false;
    }
}

bool HeadlessBackend::SelectComboEntry(int32_t id, int32_t index)
{
    Control* control = FindKind(id, ControlKind::e_Combo, "SelectComboEntry");
    // ComboSetCurSel must accept the index, so CBN_SELCHANGE is raised only after the selection
    // has changed.
    if (!control || !control->m_Enabled || !ComboSetCurSel(id, index))
        return false;
    return Notify(id, CBN_SELCHANGE);
}

bool HeadlessBackend::EditPickerTime(int32_t id, uint64_t msOfDay)
{
    Control* control = FindKind(id, ControlKind::e_Picker, "EditPickerTime");
    if (!control || !control->m_Enabled)
        return false;
    control->m_Picker = ReplaceTimeOfDay(control->m_Picker, msOfDay);
    // A picker change goes to OnPickerChanged rather than OnCommand.
    if (m_Dialog && !m_Closed)
        m_Dialog->OnPickerChanged(id);
    return true;
}

bool HeadlessBackend::SetSelection(int32_t id, size_t start, size_t end)
{
    Control* control = FindKind(id, ControlKind::e_Edit, "SetSelection");
    if (!control)
        return false;
    // Ends may come in either order and are clamped to the text size: with 5 bytes of text, (8, 2)
    // becomes 2 to 5.
    size_t size = control->m_Text.size();
    control->m_SelStart = std::min(std::min(start, end), size);
    control->m_SelEnd = std::min(std::max(start, end), size);
    return true;
}

bool HeadlessBackend::Paste(int32_t id)
{
    Control* control = FindKind(id, ControlKind::e_Edit, "Paste");
    if (!control || !control->m_Enabled || control->m_Spec->Has(CTLFLAG_ReadOnly) || !m_Dialog)
        return false;
    String pasted = GetClipboardText();
    if (pasted.empty())
        return false;
    // The dialog may refuse with nullopt or rewrite the pasted text before insertion.
    std::optional<String> insert = m_Dialog->OnPaste(id, pasted, control->m_SelStart, control->m_SelEnd);
    if (!insert)
        return false;
    // The result replaces the selection and the caret lands after it: for "abcdef" with selection
    // 2 to 4 and insert "XY", the text becomes "abXYef" with both ends at 4.
    control->m_Text.replace(control->m_SelStart, control->m_SelEnd - control->m_SelStart, *insert);
    control->m_SelStart = control->m_SelEnd = control->m_SelStart + insert->size();
    return Notify(id, EN_CHANGE);
}

bool HeadlessBackend::ChooseMenuItem(int32_t menuId)
{
    const MenuItemSpec* item = FindMenuItem(menuId);
    // Separators cannot be chosen; the menu id goes out as the command id with MENU_SELECTED.
    if (!item || item->m_Kind == MenuItemKind::e_Separator)
        return false;
    return Notify(menuId, MENU_SELECTED);
}

bool HeadlessBackend::RequestClose()
{
    if (!m_Dialog || m_Closed)
        return false;
    // The dialog may veto closing; only on consent is m_Closed set, and after that all
    // notifications and timer dispatch stop.
    if (!m_Dialog->OnCloseRequest())
        return false;
    m_Closed = true;
    return true;
}

void HeadlessBackend::PressRefreshKey()
{
    if (m_Dialog && !m_Closed)
        m_Dialog->OnRefreshKey();
}

} // namespace nrv

/*
 * Keeps the state of every main-window control in memory so a FriendlyDialog can run with no real
 * window. The constructor seeds m_Controls from the control table, keyed by id. Every accessor
 * goes through Find or FindKind, which log a warning naming the operation and return null for an
 * unknown id or an incompatible kind. Kinds are matched in families, so edit and log view, check
 * and radio, and icon and icon button each stand for each other. CreateWindow attaches a single
 * dialog, and RunEventLoop drives a HeadlessLoop until stop is set.
 */
#include "toolbox/HeadlessBackend.h"

#include "nrv/Log.h"
#include "toolbox/FriendlyDialog.h"
#include "toolbox/HeadlessLoop.h"
#include "toolbox/PickerTime.h"

namespace nrv
{
namespace
{

bool IsEditKind(ControlKind kind)
{
    return kind == ControlKind::e_Edit || kind == ControlKind::e_LogView;
}

bool IsTickKind(ControlKind kind)
{
    return kind == ControlKind::e_Check || kind == ControlKind::e_Radio;
}

bool IsIconKind(ControlKind kind)
{
    return kind == ControlKind::e_Icon || kind == ControlKind::e_IconButton;
}

} // namespace

HeadlessBackend::HeadlessBackend()
{
    for (const ControlSpec& spec : GetMainControls())
    {
        Control& control = m_Controls[spec.m_Id];
        control.m_Spec = &spec;
        control.m_Text = spec.m_Text;
        // Initial text comes from the table, and the caret starts after the last character.
        control.m_SelStart = control.m_SelEnd = control.m_Text.size();
        // The resource's initial image of every icon control is the red light.
        if (spec.m_Kind == ControlKind::e_Icon)
            control.m_Icon = IDI_LIGHT_RED;
    }
    // Only checkable menu items get an entry, each starting unchecked.
    for (const MenuItemSpec& item : GetMainMenu())
        if (item.m_Kind == MenuItemKind::e_CheckCommand)
            m_MenuChecks[item.m_Id] = false;
    m_Title = GetMainWindowSpec().m_Caption;
}

bool HeadlessBackend::CreateWindow(FriendlyDialog& dialog)
{
    // A backend serves only one dialog. A second call fails and its OnCreate is never run.
    if (m_Dialog)
        return false;
    m_Dialog = &dialog;
    // OnCreate runs synchronously here, before CreateWindow returns.
    dialog.OnCreate();
    return true;
}

int HeadlessBackend::RunEventLoop(const std::atomic<bool>& stop)
{
    // A fresh loop is built for each run, and the result is always 0 once stop ends it.
    HeadlessLoop loop(*this);
    loop.RunUntil(stop);
    return 0;
}

HeadlessBackend::Control* HeadlessBackend::Find(int32_t id, const char* operation)
{
    auto it = m_Controls.find(id);
    if (it != m_Controls.end())
        return &it->second;
    NRV_LOG(e_CodeWarning, e_Core, "%s: the window has no control %d", operation, id);
    return nullptr;
}

const HeadlessBackend::Control* HeadlessBackend::Find(int32_t id, const char* operation) const
{
    return const_cast<HeadlessBackend*>(this)->Find(id, operation);
}

HeadlessBackend::Control* HeadlessBackend::FindKind(int32_t id, ControlKind kind, const char* operation)
{
    Control* control = Find(id, operation);
    if (!control)
        return nullptr;
    ControlKind actual = control->m_Spec->m_Kind;
    // Family matching means a request for one kind also accepts its sibling. For example,
    // AppendText asks for a log view but a plain edit would also pass here.
    bool matches = actual == kind || (IsEditKind(kind) && IsEditKind(actual)) ||
                   (IsTickKind(kind) && IsTickKind(actual)) || (IsIconKind(kind) && IsIconKind(actual));
    if (matches)
        return control;
    NRV_LOG(e_CodeWarning, e_Core, "%s: control %d is a %s", operation, id, GetControlKindName(actual));
    return nullptr;
}

const HeadlessBackend::Control* HeadlessBackend::FindKind(int32_t id, ControlKind kind,
                                                          const char* operation) const
{
    return const_cast<HeadlessBackend*>(this)->FindKind(id, kind, operation);
}

bool HeadlessBackend::HasControl(int32_t id) const
{
    // Statics are absent from the map, so they never count as controls.
    return m_Controls.count(id) != 0;
}

String HeadlessBackend::GetControlText(int32_t id) const
{
    const Control* control = Find(id, "GetControlText");
    if (!control)
        return String();
    // Non-combo controls return their stored text. A combo with selection -1 reads as empty,
    // because ComboGetLBText rejects negative indexes.
    if (control->m_Spec->m_Kind != ControlKind::e_Combo)
        return control->m_Text;
    // A drop-down list reads as its selected entry.
    return ComboGetLBText(id, control->m_Selection);
}

bool HeadlessBackend::SetControlText(int32_t id, std::string_view text)
{
    Control* control = Find(id, "SetControlText");
    // Combo contents change only through the Combo methods, so setting text on one fails.
    if (!control || control->m_Spec->m_Kind == ControlKind::e_Combo)
        return false;
    control->m_Text = String(text);
    control->m_SelStart = control->m_SelEnd = control->m_Text.size();
    // New text clears the scrolled flag, and only ScrollToEnd or AppendText set it again.
    control->m_ScrolledToEnd = false;
    return true;
}

bool HeadlessBackend::SetCueBanner(int32_t id, std::string_view text)
{
    Control* control = FindKind(id, ControlKind::e_Edit, "SetCueBanner");
    if (!control)
        return false;
    control->m_CueBanner = String(text);
    return true;
}

bool HeadlessBackend::ScrollToEnd(int32_t id)
{
    // Asking for the edit kind lets a log view scroll too.
    Control* control = FindKind(id, ControlKind::e_Edit, "ScrollToEnd");
    if (!control)
        return false;
    control->m_ScrolledToEnd = true;
    return true;
}

bool HeadlessBackend::AppendText(int32_t id, std::string_view text, size_t keepBytes)
{
    Control* control = FindKind(id, ControlKind::e_LogView, "AppendText");
    // The second test narrows the edit family to log views only, so plain edit fields cannot be
    // appended to.
    if (!control || control->m_Spec->m_Kind != ControlKind::e_LogView)
        return false;
    control->m_Text.append(text);
    // After appending, the front of the text is erased up to the offset GetLogTrimOffset computes
    // for keepBytes.
    control->m_Text.erase(0, GetLogTrimOffset(control->m_Text, keepBytes));
    control->m_ScrolledToEnd = true;
    return true;
}

bool HeadlessBackend::SetToolTip(int32_t id, std::string_view text)
{
    Control* control = Find(id, "SetToolTip");
    if (!control)
        return false;
    control->m_ToolTip = String(text);
    return true;
}

String HeadlessBackend::GetToolTip(int32_t id) const
{
    const Control* control = Find(id, "GetToolTip");
    return control ? control->m_ToolTip : String();
}

bool HeadlessBackend::IsChecked(int32_t id) const
{
    // The check kind also admits radio buttons, so both read their tick here.
    const Control* control = FindKind(id, ControlKind::e_Check, "IsChecked");
    return control && control->m_Checked;
}

bool HeadlessBackend::SetChecked(int32_t id, bool checked)
{
    Control* control = FindKind(id, ControlKind::e_Check, "SetChecked");
    if (!control)
        return false;
    // Ticking a radio first clears its whole group, so at most one radio in a group stays ticked.
    // Clearing a radio leaves its neighbours alone.
    if (checked && control->m_Spec->m_Kind == ControlKind::e_Radio)
        UntickRadioGroup(id);
    control->m_Checked = checked;
    return true;
}

// The id must be a radio present in the control table. The walk goes back while the current entry
// lacks CTLFLAG_GroupStart and the previous entry is a radio, then forward over consecutive radios
// until the next group start. For IDC_BRANCH_TESTLIVE, it steps back to IDC_BRANCH_DEFAULT, which
// carries the group flag, then clears both and stops at the following icon button.
void HeadlessBackend::UntickRadioGroup(int32_t id)
{
    auto controls = GetMainControls();
    size_t index = 0;
    while (index < controls.size() && controls[index].m_Id != id)
        ++index;
    size_t first = index;
    while (first > 0 && !controls[first].Has(CTLFLAG_GroupStart) &&
           controls[first - 1].m_Kind == ControlKind::e_Radio)
        --first;
    for (size_t i = first; i < controls.size() && controls[i].m_Kind == ControlKind::e_Radio; ++i)
    {
        if (i != first && controls[i].Has(CTLFLAG_GroupStart))
            break;
        m_Controls[controls[i].m_Id].m_Checked = false;
    }
}

bool HeadlessBackend::ComboReset(int32_t id)
{
    Control* control = FindKind(id, ControlKind::e_Combo, "ComboReset");
    if (!control)
        return false;
    control->m_Entries.clear();
    // A selection of -1 means nothing is selected, which matches a drop-down list that has just
    // been emptied.
    control->m_Selection = -1;
    return true;
}

int32_t HeadlessBackend::ComboAddString(int32_t id, std::string_view text)
{
    Control* control = FindKind(id, ControlKind::e_Combo, "ComboAddString");
    if (!control)
        return -1;
    control->m_Entries.emplace_back(text);
    // Entries are appended unsorted, so the returned index is the entry's position in insertion
    // order.
    return static_cast<int32_t>(control->m_Entries.size() - 1);
}

int32_t HeadlessBackend::ComboGetCurSel(int32_t id) const
{
    const Control* control = FindKind(id, ControlKind::e_Combo, "ComboGetCurSel");
    return control ? control->m_Selection : -1;
}

bool HeadlessBackend::ComboSetCurSel(int32_t id, int32_t index)
{
    Control* control = FindKind(id, ControlKind::e_Combo, "ComboSetCurSel");
    if (!control)
        return false;
    // As a drop-down list does: an index out of range clears the selection and reports failure.
    bool valid = index >= 0 && index < static_cast<int32_t>(control->m_Entries.size());
    control->m_Selection = valid ? index : -1;
    return valid;
}

int32_t HeadlessBackend::ComboGetCount(int32_t id) const
{
    const Control* control = FindKind(id, ControlKind::e_Combo, "ComboGetCount");
    return control ? static_cast<int32_t>(control->m_Entries.size()) : 0;
}

String HeadlessBackend::ComboGetLBText(int32_t id, int32_t index) const
{
    const Control* control = FindKind(id, ControlKind::e_Combo, "ComboGetLBText");
    // An index out of range yields an empty String rather than failing the call.
    if (!control || index < 0 || index >= static_cast<int32_t>(control->m_Entries.size()))
        return String();
    return control->m_Entries[static_cast<size_t>(index)];
}

bool HeadlessBackend::SetPickerValue(int32_t id, Timestamp value)
{
    Control* control = FindKind(id, ControlKind::e_Picker, "SetPickerValue");
    // The same range check as FriendlyDialog::SetPickerValue applies here, so direct callers are
    // held to it as well.
    if (!control || !IsPickerValue(value))
        return false;
    control->m_Picker = ToPickerResolution(value);
    return true;
}

Timestamp HeadlessBackend::GetPickerValue(int32_t id) const
{
    const Control* control = FindKind(id, ControlKind::e_Picker, "GetPickerValue");
    // Pickers start at a default Timestamp until a value is set.
    return control ? control->m_Picker : Timestamp{};
}

bool HeadlessBackend::SetPickerFormat(int32_t id, std::string_view format)
{
    Control* control = FindKind(id, ControlKind::e_Picker, "SetPickerFormat");
    if (!control)
        return false;
    control->m_PickerFormat = String(format);
    return true;
}

} // namespace nrv

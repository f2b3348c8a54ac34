// The Preferences dialog for Tovrin.ini: one row per key of the table, so a key added there appears here
// without more code. Values are checked as the table says; the file keeps every line the dialog does not
// show.
#include "LauncherKeys.h"
#include "Tovrin.h"

#include "nrv/Log.h"

namespace
{
// A check box shows what the launcher would read: the file's value when it parses, else the default.
String ShownValue(const LauncherIni& ini, const LauncherKey& key)
{
    const std::string text = ini.GetText(key.m_Section, key.m_Key, key.m_Default);
    if (key.m_Kind != LauncherKeyKind::e_Bool)
        return text;
    bool value = false;
    if (!ParseLauncherBool(text, value))
        ParseLauncherBool(key.m_Default, value);
    return value ? "true" : "false";
}
} // namespace

nrv::FormDialogSpec Tovrin::BuildLauncherSettingsForm() const
{
    nrv::FormDialogSpec form;
    form.m_Title = "Launcher settings";
    form.m_Intro =
        "Saved in " + LauncherIni::PathIn(m_BaseFolder) + "; lines this dialog does not show are kept.";
    for (const LauncherKey& key : GetLauncherKeys())
    {
        nrv::FormField field;
        field.m_Group = key.m_Section;
        field.m_Label = key.m_Label;
        field.m_Tip = FormatText("%s (default: %s)", key.m_Key, *key.m_Default ? key.m_Default : "empty");
        field.m_Kind =
            key.m_Kind == LauncherKeyKind::e_Bool ? nrv::FormFieldKind::e_Check : nrv::FormFieldKind::e_Edit;
        field.m_Value = ShownValue(m_LauncherIni, key);
        form.m_Fields.push_back(std::move(field));
    }
    form.m_Check = [](size_t index, const String& value) -> String
    {
        const char* why = nullptr;
        if (index >= GetLauncherKeys().size() ||
            CheckLauncherValue(GetLauncherKeys()[index], value.c_str(), &why))
            return {};
        return why;
    };
    return form;
}

bool Tovrin::ShowLauncherSettings()
{
    // The file as it is now: another editor's changes are the ones the dialog starts from and keeps.
    std::string why;
    if (!LoadLauncherSettings(&why))
    {
        ShowMessageBox(MB_ICONERROR, "%s.", why.c_str());
        return false;
    }
    nrv::FormDialogSpec form = BuildLauncherSettingsForm();
    if (!ShowFormDialog(form))
        return false;
    const std::span<const LauncherKey> keys = GetLauncherKeys();
    LauncherIni edited = m_LauncherIni;
    for (size_t i = 0; i < keys.size() && i < form.m_Fields.size(); ++i)
    {
        // A key the operator left at what it reads as stays as the file has it (absent, or spelt its way).
        if (form.m_Fields[i].m_Value != ShownValue(m_LauncherIni, keys[i]))
            edited.Set(keys[i].m_Section, keys[i].m_Key, form.m_Fields[i].m_Value);
    }
    if (!edited.Save())
    {
        ShowMessageBox(MB_ICONERROR,
                       "The launcher settings could not be saved to %s; the launcher's log says why.",
                       edited.GetPath().c_str());
        return false;
    }
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Launcher settings saved to %s", edited.GetPath().c_str());
    LoadLauncherSettings();
    return true;
}

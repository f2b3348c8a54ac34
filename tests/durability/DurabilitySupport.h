#pragma once

// Shared by the durability tests and their save-loop program: a launcher on the headless window over a base
// folder, and the settings of one "generation" put into its window.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FileFaultPlan.h"
#include "ModList.h"
#include "SettingsTable.h"
#include "Tovrin.h"
#include "nrv/StringUtils.h"
#include "toolbox/HeadlessBackend.h"
#include "toolbox/ResourceIds.h"

namespace durability
{

// A launcher with its window created (which loads the settings), without the instance lock, so several
// programs may save the same installation at once.
class SaveRig
{
public:
    explicit SaveRig(const std::string& baseFolder)
    {
        m_Launcher.m_BaseFolder = nrv::StringUtils::EnsureTrailingSeparator(baseFolder, '/');
        m_Launcher.m_ExitProcess = [](int) {};
        m_Launcher.SetWindowBackend(&m_Window);
        m_Launcher.FixInstallationLayout();
        m_Launcher.CreateMainWindow();
    }

    // The three INI files and modlist.txt, in the order a save and a start write them.
    std::vector<std::string> SavedFiles() const
    {
        return {m_Launcher.m_EngineIni.GetPath(), m_Launcher.m_ServerSettingsIni.GetPath(),
                m_Launcher.m_GameIni.GetPath(), m_Launcher.m_ModListFile};
    }

    Tovrin m_Launcher;
    nrv::HeadlessBackend m_Window;
};

// Workshop items whose folders hold pak files; a generation's mod list is a subset of them.
inline const std::vector<std::string>& WorkshopIds()
{
    static const std::vector<std::string> s_Ids = {"101", "102", "103", "104", "105"};
    return s_Ids;
}

inline void PlaceWorkshopPaks(const Tovrin& launcher)
{
    for (const std::string& id : WorkshopIds())
    {
        const std::filesystem::path folder = std::string(launcher.m_WorkshopFolder) + id;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / ("Mod" + id + ".pak")) << id;
        if (id == "103")
            std::ofstream(folder / "Extra.pak") << id;
    }
}

inline std::string ModListOf(uint64_t generation)
{
    std::string list;
    for (size_t bit = 0; bit < WorkshopIds().size(); ++bit)
        if ((generation >> bit) & 1)
            list += (list.empty() ? "" : ",") + WorkshopIds()[bit];
    return list;
}

// modlist.txt as a start writes it for a generation.
inline std::string ModListFileOf(const Tovrin& launcher, uint64_t generation)
{
    return BuildModListContent(ModListOf(generation), launcher.m_WorkshopFolder).m_Text;
}

// Every setting of the window changed for the generation, texts of changing length; writer tells apart two
// programs saving at once. The branch stays the default and validation off: no SteamCMD run.
inline void ApplyGeneration(Tovrin& launcher, uint64_t generation, int writer)
{
    size_t index = 0;
    for (const SettingRow& row : GetSettingsTable())
    {
        ++index;
        const uint64_t mix = generation * 31 + index * 7 + static_cast<uint64_t>(writer) * 101;
        switch (row.m_Control)
        {
        case SettingControl::e_Edit:
            if (row.m_ControlId == IDC_MOD_LIST)
                launcher.SetControlText(row.m_ControlId, ModListOf(generation));
            else if (row.m_Type == SettingType::e_Integer)
                launcher.SetControlText(row.m_ControlId, std::to_string(row.m_Default + int64_t(mix % 97)));
            else
                launcher.SetControlText(row.m_ControlId, "w" + std::to_string(writer) + " g" +
                                                             std::to_string(generation) + " " +
                                                             std::string(mix % 41, char('a' + index % 26)));
            break;
        case SettingControl::e_Check:
            launcher.SetChecked(row.m_ControlId, (mix >> 3) & 1);
            break;
        case SettingControl::e_Picker:
            launcher.SetPickerValue(row.m_ControlId, SecondsToPickerTime(mix * 60 % 86400));
            break;
        case SettingControl::e_Combo:
            launcher.ComboSetCurSel(row.m_ControlId, static_cast<int32_t>(mix % 6));
            break;
        case SettingControl::e_Radio:
            break;
        }
    }
    launcher.SetChecked(IDC_VALIDATE, false);
}

// The temporary files the file layer makes for name: "<name>.tmp.<6 hex digits>".
inline bool IsTemporaryOf(const std::string& entry, const std::string& name)
{
    if (entry.size() != name.size() + 11 || entry.compare(0, name.size() + 5, name + ".tmp.") != 0)
        return false;
    return entry.find_first_not_of("0123456789abcdef", name.size() + 5) == std::string::npos;
}

// Every entry of a folder that is not one of names: what saves left behind.
inline std::vector<std::string> LeftoversIn(const std::string& folder, const std::vector<std::string>& names)
{
    std::vector<std::string> left;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    {
        const std::string name = entry.path().filename().string();
        if (std::find(names.begin(), names.end(), name) == names.end())
            left.push_back(name);
    }
    return left;
}

} // namespace durability

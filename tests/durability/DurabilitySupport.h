#pragma once

// Shared by the durability tests and their save-loop program: a launcher on the headless window over a base
// folder, the settings of one "generation" put into its window, a small disk, and faults in the file layer.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ModList.h"
#include "SettingsTable.h"
#include "Tovrin.h"
#include "nrv/FileFaults.h"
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

inline std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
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

// Faults in the file layer below one folder: writes that stop with ENOSPC once a budget of bytes is used up,
// flushes and renames that fail.
struct FaultPlan
{
    int64_t m_WriteBudget = -1; // bytes that may still be written; -1 for no limit
    int m_SyncError = 0;
    int m_RenameError = 0;
};

class Faults
{
public:
    // Only files at or below folder are affected.
    static void Arm(const std::string& folder, const FaultPlan& plan)
    {
        std::string trimmed = folder;
        while (trimmed.size() > 1 && trimmed.back() == '/')
            trimmed.pop_back();
        std::snprintf(s_Folder, sizeof(s_Folder), "%s", trimmed.c_str());
        s_Budget = plan.m_WriteBudget;
        s_SyncError = plan.m_SyncError;
        s_RenameError = plan.m_RenameError;
        s_Fired = 0;
        nrv::SetFileFaultHook(&Hook);
    }
    static void Disarm() { nrv::SetFileFaultHook(nullptr); }
    // How many steps the plan failed or shortened.
    static int Fired() { return s_Fired; }

private:
    static bool Below(const char* path)
    {
        const size_t length = std::strlen(s_Folder);
        return std::strncmp(path, s_Folder, length) == 0 && (path[length] == '\0' || path[length] == '/');
    }
    static bool FdBelow(int fd)
    {
        char link[64];
        char path[4096];
        std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        const ssize_t size = readlink(link, path, sizeof(path) - 1);
        if (size <= 0)
            return false;
        path[size] = '\0';
        return Below(path);
    }
    static int Hook(nrv::FileStep step, int fd, const char* path, size_t* count)
    {
        switch (step)
        {
        case nrv::FileStep::e_Write:
        {
            if (s_Budget < 0 || !FdBelow(fd))
                return 0;
            const int64_t left = s_Budget.load();
            if (left <= 0)
            {
                ++s_Fired;
                return ENOSPC;
            }
            if (static_cast<int64_t>(*count) > left)
            {
                *count = static_cast<size_t>(left);
                ++s_Fired;
            }
            s_Budget -= static_cast<int64_t>(*count);
            return 0;
        }
        case nrv::FileStep::e_Sync:
            if (s_SyncError == 0 || !FdBelow(fd))
                return 0;
            ++s_Fired;
            return s_SyncError;
        case nrv::FileStep::e_Rename:
            if (s_RenameError == 0 || !Below(path))
                return 0;
            ++s_Fired;
            return s_RenameError;
        }
        return 0;
    }

    static inline char s_Folder[4096] = {};
    static inline std::atomic<int64_t> s_Budget{-1};
    static inline std::atomic<int> s_SyncError{0};
    static inline std::atomic<int> s_RenameError{0};
    static inline std::atomic<int> s_Fired{0};
};

inline bool WriteProcFile(const char* file, const std::string& text)
{
    FILE* out = std::fopen(file, "w");
    if (out == nullptr)
        return false;
    const bool ok = std::fputs(text.c_str(), out) >= 0;
    return std::fclose(out) == 0 && ok;
}

constexpr int e_NoSmallDisk = 77;

// Runs body in a child process that sees a tmpfs of the given size on folder, in a mount namespace of its own
// (a user namespace too where we are not root). The child's exit code, e_NoSmallDisk when this machine allows
// no such namespace, -1 when it died.
inline int RunOnSmallDisk(const std::string& folder, size_t bytes, const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0)
    {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWNS) != 0 &&
            (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !WriteProcFile("/proc/self/setgroups", "deny") ||
             !WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
             !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")))
            _exit(e_NoSmallDisk);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tovrin-small", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0)
            _exit(e_NoSmallDisk);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace durability

// Applying an update: what is due, the restart planned for it, and whether the start after it installed it.
#include "UpdateChecker.h"

#include <algorithm>

#include "nrv/Log.h"

#include "LauncherEvents.h"

using nrv::Timestamp;

const std::string& UpdateChecker::GetWarningText(size_t index) const
{
    static const std::string none;
    // The static empty string gives a reference that stays valid when there is no plan or the
    // index is past the warnings.
    return m_Plan && index < m_Plan->m_WarningTexts.size() ? m_Plan->m_WarningTexts[index] : none;
}

bool UpdateChecker::IsBuildDue() const
{
    // Nothing is due until the available build is known. After that, an unread manifest, an
    // unknown or different installed build, or an interrupted install makes it due: for example,
    // installed 100 and available 100 but interrupted.
    return m_Available && (!m_InstalledRead || !m_Installed || *m_Installed != *m_Available || m_Interrupted);
}

std::string UpdateChecker::GetDueKey() const
{
    std::string key;
    // The key names exactly what would be installed, for example "build:100+resume;mod:555="
    // followed by the mod's content file. A newer build or mod file therefore gives a new key even
    // after an earlier key failed.
    if (IsBuildDue())
        key = "build:" + std::to_string(*m_Available) + (m_Interrupted ? "+resume" : "");
    if (m_ModsOutdated)
        for (const std::string& id : *m_ModsOutdated)
        {
            const auto item = std::find_if(m_Details.m_Items.begin(), m_Details.m_Items.end(),
                                           [&](const PublishedItem& entry) { return entry.m_Id == id; });
            key += ";mod:" + id + "=" + (item != m_Details.m_Items.end() ? item->m_ContentFile : "");
        }
    return key;
}

void UpdateChecker::PlanIfDue(Timestamp now)
{
    const std::string key = GetDueKey();
    if (key.empty())
    {
        m_Plan.reset();
        return;
    }
    // A key in m_FailedKeys is never planned again. The check above still runs first, so a plan is
    // dropped once nothing is due.
    if (!m_Settings.m_Apply || !m_ServerRunning || m_NoAutoUpdate || m_Applying ||
        m_FailedKeys.count(key) != 0)
        return;
    // An unchanged key keeps the existing plan, so repeated checks do not move its restart time.
    if (m_Plan && m_PlanKey == key)
        return;
    m_Plan = PlanUpdateRestart(now, m_Leads);
    m_PlanKey = key;
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "The game server restarts at %s to install the update",
            FormatTimeOfDay(m_Plan->m_At).c_str());
}

void UpdateChecker::RestartBegun()
{
    if (!m_Plan)
        return;
    Applying applying;
    applying.m_Key = m_PlanKey;
    applying.m_FromBuild = m_Installed;
    // m_ToBuild stays empty when only mods are due, and Verify reads that as the build needing
    // nothing.
    if (IsBuildDue())
        applying.m_ToBuild = m_Available;
    if (m_ModsOutdated)
        applying.m_Mods = *m_ModsOutdated;
    m_Applying = std::move(applying);
    m_Plan.reset();
}

// After the restart's start: SteamCMD has run; the manifests say whether it installed what was due.
void UpdateChecker::Verify()
{
    // Requires m_Applying to be set, as RestartBegun sets it. It is copied and cleared first, so
    // each restart is verified once.
    const Applying applying = *m_Applying;
    m_Applying.reset();
    const InstalledState installed = ReadInstalledState(m_Target);
    TakeInstalled(installed);
    // The build counts as applied only on an exact match with no interruption left in the
    // manifest.
    const bool buildApplied = !applying.m_ToBuild || (installed.m_Build.m_BuildId == applying.m_ToBuild &&
                                                      !installed.m_Build.m_Interrupted);
    const ModComparison mods = CompareMods(applying.m_Mods, installed.m_Items, m_Details);
    // The outdated list is replaced only when it was known before. It then holds only those mods,
    // among the ones this restart was meant to update, that are still outdated.
    if (m_ModsOutdated)
        m_ModsOutdated = mods.m_Outdated;
    if (buildApplied && mods.m_Outdated.empty())
    {
        m_NotApplied.clear();
        std::string text = "The update was installed";
        if (applying.m_ToBuild)
            text += ": build " + std::to_string(*applying.m_ToBuild) + " runs";
        if (!applying.m_Mods.empty())
            text += (applying.m_ToBuild ? "; mods " : ": mods ") + JoinIds(applying.m_Mods) + " updated";
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "%s", text.c_str());
        m_Events.Emit(LauncherEventType::e_UpdateApplied, EventLevel::e_Info, text,
                      {{"build_installed", FormatBuild(m_Installed)}, {"mods", JoinIds(applying.m_Mods)}});
        return;
    }
    // Said once; the same update is not tried again, or the server would restart for ever.
    m_FailedKeys.insert(applying.m_Key);
    m_NotApplied = !buildApplied
                       ? "The update did not apply: still build " + FormatBuild(installed.m_Build.m_BuildId)
                       : "The update did not apply: mods still outdated: " + JoinIds(mods.m_Outdated);
    NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin, "%s", m_NotApplied.c_str());
    m_Events.Emit(LauncherEventType::e_UpdateFailed, EventLevel::e_Warning, m_NotApplied,
                  {{"reason", "not_applied"}, {"build_installed", FormatBuild(installed.m_Build.m_BuildId)}});
}

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "nrv/String.h"
#include "nrv/Time.h"
#include "os/Spawn.h"

// How automatic starts back off after failures in a row.
struct BackoffPolicy
{
    uint32_t m_FreeFailures = 0;               // failures in a row that are tried again at once
    std::span<const uint32_t> m_PausesSeconds; // then these pauses, the last one repeated
    uint32_t m_GiveUpAfter = 0; // failures in a row after which no automatic try follows; 0 never
};

// A server that ends within a minute of its launch counts as a quick exit; after three in a row auto-start
// waits 30 s, 1, 2, 5, then 10 minutes between tries.
inline constexpr nrv::TimeSpan c_QuickExitSpan = nrv::TimeSpan::FromSeconds(60);
BackoffPolicy QuickExitPolicy();
// A failed SteamCMD run under auto-start is tried again after 30 s, 1 and 2 minutes, then no more.
BackoffPolicy UpdateFailurePolicy();

// Failures of automatic starts in a row and the instant before which no automatic start may follow.
class StartBackoff
{
public:
    explicit StartBackoff(const BackoffPolicy& policy) : m_Policy(policy) {}

    void Reset();
    void RecordFailure(nrv::Timestamp now);
    uint32_t GetFailures() const { return m_Failures; }
    bool HasGivenUp() const { return m_Policy.m_GiveUpAfter != 0 && m_Failures >= m_Policy.m_GiveUpAfter; }
    bool IsWaiting(nrv::Timestamp now) const { return now < m_NextTry; }
    // The pause the last failure began: 0 none, 1 the first, ...; the last pause repeated stays one step.
    uint32_t GetStep() const;
    // Whether the last failure began a step not reached before in this series.
    bool IsNewStep() const;
    // Zero while tries follow at once.
    nrv::Timestamp GetNextTry() const { return m_NextTry; }

private:
    BackoffPolicy m_Policy;
    uint32_t m_Failures = 0;
    nrv::Timestamp m_NextTry;
};

// A file's size and modification time, to tell whether it changed since it was last read.
struct FileStamp
{
    bool m_Exists = false;
    uint64_t m_Size = 0;
    int64_t m_ModifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp GetFileStamp(const nrv::String& path);

// SteamCMD as the launcher itself started it: the process, where its output goes, and how it ended.
struct SteamCmdRun
{
    std::unique_ptr<os::ChildProcess> m_Process;
    nrv::String m_OutputFile;
    std::optional<int> m_ExitCode; // set when the launcher's own run has ended
    bool m_OutputCutLogged = false; // the log has said that the output file was capped
};

// Processes of a dropped start that were asked to close: SIGTERM at once, SIGKILL once the grace has passed.
// Stepping never blocks the window.
class ClosingProcesses
{
public:
    // A child of ours: its whole process group is signalled and it is collected.
    void Close(std::unique_ptr<os::ChildProcess> child, const nrv::String& what, nrv::Timestamp deadline);
    // A process found by its path (started by someone else).
    void Close(uint32_t pid, const nrv::String& what, nrv::Timestamp deadline);
    void Step(nrv::Timestamp now);
    bool IsEmpty() const { return m_Entries.empty(); }

private:
    struct Entry
    {
        std::unique_ptr<os::ChildProcess> m_Child;
        uint32_t m_Pid = 0;
        nrv::String m_What;
        nrv::Timestamp m_Deadline;
        bool m_Killed = false;
    };
    std::vector<Entry> m_Entries;
};

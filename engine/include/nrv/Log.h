#pragma once

#include <cstdint>

#include <fmt/printf.h>

#include "nrv/String.h"

namespace nrv
{

enum DebugLevel : int32_t
{
    e_Info0 = 0,
    e_Info1 = 1,
    e_Info2 = 2,
    e_CodeWarning = 3,
    e_DataWarning = 4,
    e_DataError = 5,
    e_CodeError = 6,
    e_Important = 7,
};

// Indices into the code-name table; only the ones this program uses are named.
enum CodeNames : int32_t
{
    e_Root = 0,
    e_Core = 11,
    e_Initialization = 12,
    e_ErrorHandling = 13,
    e_Configuration = 21,
    e_WatchDog = 51,
    e_StdErr = 75,
    e_StdOut = 76,
    e_Main = 77,
    e_BugReport = 127,
    e_DeltaTimer = 193,
    e_IOFIle = 414,
    e_Server = 535,
    e_URLWrapper = 577,
    e_CrashReporter = 605,
    e_Tovrin = 606,
    e_Threads = 619,
    e_CodeNamesCount = 621,
};

class LogContext
{
public:
    // The one context, created on first use.
    static LogContext& Get();

    bool IsEnabled(DebugLevel level, CodeNames category) const;

    template <typename... Args> void Log(DebugLevel level, CodeNames category, const char* format, const Args&... args)
    {
        LogText(level, category, fmt::sprintf(format, args...));
    }

    // Queues an already formatted message.
    void LogText(DebugLevel level, CodeNames category, std::string text);

    // Implemented by the logger; declared here so every component shares one calling pattern.
    struct Impl;

private:
    LogContext();
    Impl* m_Impl = nullptr;
};

} // namespace nrv

// The calling pattern everywhere: ask IsEnabled, then Log.
#define NRV_LOG(level, category, ...)                                                                            \
    do                                                                                                           \
    {                                                                                                            \
        ::nrv::LogContext& nrvLogContext_ = ::nrv::LogContext::Get();                                            \
        if (nrvLogContext_.IsEnabled(level, category))                                                           \
            nrvLogContext_.Log(level, category, __VA_ARGS__);                                                    \
    } while (false)

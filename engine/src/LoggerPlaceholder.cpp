// Placeholder until the real logger lands: writes each line to standard error at once.
#include "nrv/Log.h"

#include <cstdio>

namespace nrv
{
struct LogContext::Impl
{
};
LogContext::LogContext() = default;
LogContext& LogContext::Get()
{
    static LogContext s_Context;
    return s_Context;
}
bool LogContext::IsEnabled(DebugLevel, CodeNames) const { return true; }
void LogContext::LogText(DebugLevel, CodeNames, std::string text) { std::fprintf(stderr, "%s\n", text.c_str()); }
} // namespace nrv

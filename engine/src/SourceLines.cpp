/*
 * Maps code addresses of the running process to source file and line with libdwfl. Open reports
 * the process's modules once into the session kept in m_Dwfl, Append looks each address up in that
 * session, and the destructor ends it.
 */
#include "SourceLines.h"

#include <elfutils/libdwfl.h>
#include <unistd.h>

namespace nrv::crash
{

namespace
{
char* s_DebugInfoPath = nullptr;

const Dwfl_Callbacks s_Callbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_standard_find_debuginfo,
    nullptr,
    &s_DebugInfoPath,
};
} // namespace

SourceLines::~SourceLines()
{
    if (m_Dwfl != nullptr)
        dwfl_end(m_Dwfl);
}

bool SourceLines::Open()
{
    // A second call keeps the session that is already reported.
    if (m_Dwfl != nullptr)
        return true;
    m_Dwfl = dwfl_begin(&s_Callbacks);
    if (m_Dwfl == nullptr)
        return false;
    dwfl_report_begin(m_Dwfl);
    const int failed = dwfl_linux_proc_report(m_Dwfl, getpid());
    dwfl_report_end(m_Dwfl, nullptr, nullptr);
    // A failed report ends the session, so every later Append adds nothing.
    if (failed != 0)
    {
        dwfl_end(m_Dwfl);
        m_Dwfl = nullptr;
        return false;
    }
    return true;
}

void SourceLines::Append(uint64_t address, SafeText& text)
{
    if (m_Dwfl == nullptr)
        return;
    Dwfl_Module* module = dwfl_addrmodule(m_Dwfl, address);
    Dwfl_Line* line = module != nullptr ? dwfl_module_getsrc(module, address) : nullptr;
    int lineNumber = 0;
    const char* file =
        line != nullptr ? dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr) : nullptr;
    // An address outside any module, or without line data, leaves the text as it was.
    if (file == nullptr || lineNumber <= 0)
        return;
    text.Append(" in ").Append(file).Append(" line ").AppendUnsigned(static_cast<uint64_t>(lineNumber));
}

} // namespace nrv::crash

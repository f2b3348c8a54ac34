/*
 * Captures a thread's return addresses and turns them into report text. LoadCallstackSupport opens
 * libunwind with dlopen and copies five resolved functions into s_Unwinder before setting
 * s_Loaded, which every capture checks first. CaptureStack walks from a signal context or from its
 * caller into a fixed array of frames. FormatStack later writes each frame, optionally demangled
 * with source lines, and hashes names and displacements into an id shared by stacks with the same
 * names and offsets.
 */
#include "Callstack.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <cxxabi.h>
#include <dlfcn.h>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include "SourceLines.h"
#include "nrv/MD5.h"

namespace nrv::crash
{

namespace
{
// The unwinder is opened privately: linked in, its own _Unwind_* functions would take over C++ exceptions.
struct Unwinder
{
    int (*m_GetContext)(unw_context_t*) = nullptr;
    int (*m_InitLocal2)(unw_cursor_t*, unw_context_t*, int) = nullptr;
    int (*m_Step)(unw_cursor_t*) = nullptr;
    int (*m_GetReg)(unw_cursor_t*, int, unw_word_t*) = nullptr;
    int (*m_GetProcName)(unw_cursor_t*, char*, size_t, unw_word_t*) = nullptr;
};

Unwinder s_Unwinder;
// Stored after s_Unwinder is filled, so a thread that reads true finds every pointer set.
std::atomic<bool> s_Loaded{false};

template <typename Function> bool Resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

uint32_t Walk(StackCapture& capture, unw_cursor_t& cursor)
{
    capture.m_Count = 0;
    do
    {
        unw_word_t ip = 0;
        // An unreadable register or an address of 0 ends the walk.
        if (s_Unwinder.m_GetReg(&cursor, UNW_REG_IP, &ip) < 0 || ip == 0)
            break;
        // The loop condition stops at e_MaxFrames, so this index stays in range.
        StackFrame& frame = capture.m_Frames[capture.m_Count++];
        frame.m_Address = ip;
        unw_word_t offset = 0;
        const int result = s_Unwinder.m_GetProcName(&cursor, frame.m_Name, sizeof(frame.m_Name), &offset);
        // A name cut to the buffer's size still names the function.
        frame.m_HasName = (result == 0 || result == -UNW_ENOMEM) && frame.m_Name[0] != '\0';
        // The error code is kept only for the "Symbol not found" line in FormatStack.
        frame.m_NameError = frame.m_HasName ? 0 : result;
        frame.m_Displacement = frame.m_HasName ? offset : 0;
        if (!frame.m_HasName)
            frame.m_Name[0] = '\0';
    } while (capture.m_Count < StackCapture::e_MaxFrames && s_Unwinder.m_Step(&cursor) > 0);
    return capture.m_Count;
}
} // namespace

bool LoadCallstackSupport()
{
    if (s_Loaded.load())
        return true;
    // RTLD_LOCAL keeps its symbols out of the global lookup, and RTLD_NOW resolves them all at
    // once.
    void* library = dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    // Resolved into a local copy, so a missing symbol leaves s_Unwinder as it was.
    Unwinder unwinder;
    if (!Resolve(library, "_Ux86_64_getcontext", unwinder.m_GetContext) ||
        !Resolve(library, "_ULx86_64_init_local2", unwinder.m_InitLocal2) ||
        !Resolve(library, "_ULx86_64_step", unwinder.m_Step) ||
        !Resolve(library, "_ULx86_64_get_reg", unwinder.m_GetReg) ||
        !Resolve(library, "_ULx86_64_get_proc_name", unwinder.m_GetProcName))
    {
        dlclose(library);
        return false;
    }
    // On success the library stays open for the process's life.
    s_Unwinder = unwinder;
    s_Loaded.store(true);
    return true;
}

bool IsCallstackSupportLoaded()
{
    return s_Loaded.load();
}

void DisableCallstackSupport()
{
    // The pointers stay set; a later LoadCallstackSupport opens and resolves again.
    s_Loaded.store(false);
}

uint32_t CaptureStack(StackCapture& capture, const void* signalContext)
{
    capture.m_Count = 0;
    capture.m_FirstIsExact = false;
    if (!s_Loaded.load())
        return 0;
    unw_cursor_t cursor;
    if (signalContext != nullptr)
    {
        auto* context = static_cast<unw_context_t*>(const_cast<void*>(signalContext));
        // UNW_INIT_SIGNAL_FRAME marks the first frame as interrupted, so its address is exact
        // rather than a return address.
        if (s_Unwinder.m_InitLocal2(&cursor, context, UNW_INIT_SIGNAL_FRAME) < 0)
            return 0;
        capture.m_FirstIsExact = true;
        return Walk(capture, cursor);
    }
    unw_context_t context;
    if (s_Unwinder.m_GetContext(&context) != 0 || s_Unwinder.m_InitLocal2(&cursor, &context, 0) < 0)
        return 0;
    // The first frame is this function.
    if (s_Unwinder.m_Step(&cursor) <= 0)
        return 0;
    return Walk(capture, cursor);
}

bool FormatStack(const StackCapture& capture, SafeText& text, char uniqueId[33], bool demangle)
{
    // Cleared first; with no frames the text stays empty and uniqueId is not written.
    text.Clear();
    if (capture.m_Count == 0)
        return false;
    MD5 digest;
    SourceLines lines;
    if (demangle)
        lines.Open();
    for (uint32_t i = 0; i < capture.m_Count; ++i)
    {
        const StackFrame& frame = capture.m_Frames[i];
        text.Append("\n[0x").AppendHex(frame.m_Address, 16, true).Append("] ");
        if (!frame.m_HasName)
        {
            text.Append("Symbol not found. (").AppendSigned(frame.m_NameError).Append(")");
            continue;
        }
        const uint64_t displacement = frame.m_Displacement;
        uint8_t displacementBytes[8];
        // Fixed little-endian order keeps the id independent of host byte order: 0x1A2 hashes as
        // A2 01 then six zeros.
        for (int k = 0; k < 8; ++k)
            displacementBytes[k] = static_cast<uint8_t>(displacement >> (8 * k));
        // Only names and displacements are hashed, never addresses, so the id stays the same when
        // the module loads elsewhere; unnamed frames add nothing.
        digest.Update(frame.m_Name, SafeLength(frame.m_Name));
        digest.Update(displacementBytes, sizeof(displacementBytes));
        char* readable = nullptr;
        if (demangle)
        {
            int status = 0;
            // __cxa_demangle returns null for names it cannot demangle, such as C functions. The
            // text then falls back to the linkage name, and free accepts that null.
            readable = abi::__cxa_demangle(frame.m_Name, nullptr, nullptr, &status);
        }
        text.Append(readable != nullptr ? readable : frame.m_Name).Append(" + 0x").AppendHex(displacement);
        std::free(readable);
        // A return address lies just after its call: look up the call's line.
        const uint64_t lookup = i == 0 && capture.m_FirstIsExact ? frame.m_Address : frame.m_Address - 1;
        if (demangle)
            lines.Append(lookup, text);
    }
    uint8_t hash[MD5::e_DigestSize];
    digest.Finish(hash);
    static const char* const s_Hex = "0123456789ABCDEF";
    for (size_t i = 0; i < MD5::e_DigestSize; ++i)
    {
        // High nibble first: byte 0x3F gives "3F".
        uniqueId[2 * i] = s_Hex[hash[i] >> 4];
        uniqueId[2 * i + 1] = s_Hex[hash[i] & 15];
    }
    uniqueId[32] = '\0';
    return true;
}

} // namespace nrv::crash

// Runs inside Wine, in the installation's prefix: loads the game's Windows engine library, calls its two
// version exports and prints one "key<TAB>value" line per pair ('\\', tab, CR and LF escaped). Exit code 0
// when the pairs were printed, 2 when the library or an export is missing, 3 on a bad command line.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

namespace
{
struct VersionPair
{
    const char* Key;
    const char* Value;
};
using GetVersionFn = int (*)(VersionPair** pairs);
using FreeVersionFn = void (*)(VersionPair* pairs);

void PrintEscaped(const char* text)
{
    for (; *text != '\0'; ++text)
    {
        switch (*text)
        {
        case '\\':
            std::fputs("\\\\", stdout);
            break;
        case '\t':
            std::fputs("\\t", stdout);
            break;
        case '\r':
            std::fputs("\\r", stdout);
            break;
        case '\n':
            std::fputs("\\n", stdout);
            break;
        default:
            std::fputc(*text, stdout);
        }
    }
}
} // namespace

int main()
{
    int count = 0;
    // The wide command line keeps a library path with non-ASCII names intact.
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr || count != 2)
        return 3;
    _setmode(_fileno(stdout), _O_BINARY);
    // A broken library must fail here, not open an error box that nobody can see.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE library = LoadLibraryExW(args[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr)
        return 2;
    auto get = reinterpret_cast<GetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(library, "GetDebugVersionInformation")));
    auto release = reinterpret_cast<FreeVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(library, "FreeDebugVersionInformation")));
    if (get == nullptr || release == nullptr)
        return 2;
    VersionPair* pairs = nullptr;
    const int number = get(&pairs);
    for (int i = 0; pairs != nullptr && i < number; ++i)
    {
        if (pairs[i].Key == nullptr || pairs[i].Value == nullptr)
            continue;
        PrintEscaped(pairs[i].Key);
        std::fputc('\t', stdout);
        PrintEscaped(pairs[i].Value);
        std::fputc('\n', stdout);
    }
    release(pairs);
    std::fflush(stdout);
    return 0;
}

// The Windows start program at the installation root: runs the server proper with its own command line's
// arguments, unchanged, and ends at once, as the game's start program does.
#include <windows.h>

#include <string>

int main()
{
    wchar_t self[32768];
    const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
    if (length == 0 || length >= 32768)
        return 1;
    std::wstring root(self, length);
    root.resize(root.find_last_of(L"\\/") + 1);
    const std::wstring server =
        root + L"VorlundSandbox\\Binaries\\Win64\\VorlundSandboxServer-Win64-Test.exe";

    // Everything after our own program name goes on as it is.
    const wchar_t* rest = GetCommandLineW();
    if (*rest == L'"')
    {
        ++rest;
        while (*rest != L'\0' && *rest != L'"')
            ++rest;
        if (*rest == L'"')
            ++rest;
    }
    else
        while (*rest != L'\0' && *rest != L' ' && *rest != L'\t')
            ++rest;
    std::wstring commandLine = L"\"" + server + L"\"" + rest;

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(server.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return 1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

// A small game server installation: the start program is a script that runs the server proper in the background,
// and the server proper is a copy of sleep, which ends on the close request.
inline void InstallSleepServer(const std::filesystem::path& serverRoot)
{
    namespace fs = std::filesystem;
    const fs::path binaries = serverRoot / "VorlundSandbox/Binaries/Win64";
    fs::create_directories(binaries);
    fs::copy_file("/bin/sleep", binaries / "VorlundSandboxServer-Win64-Test.exe",
                  fs::copy_options::overwrite_existing);
    const fs::path start = serverRoot / "VorlundSandboxServer.exe";
    std::ofstream(start) << "#!/bin/sh\n"
                            "\"$(dirname \"$0\")/VorlundSandbox/Binaries/Win64/VorlundSandboxServer-Win64-Test.exe\""
                            " 600 >/dev/null 2>&1 &\n";
    fs::permissions(start, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovrin-test-XXXXXX").string();
        m_Path = mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    const std::filesystem::path& Path() const { return m_Path; }

private:
    std::filesystem::path m_Path;
};

#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "nrv/Paths.h"
#include "os/Process.h"

namespace steamtest
{

namespace fs = std::filesystem;

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Polls until the condition holds, at most timeoutMs; every wait on another process goes through here.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Whether a process runs from exactly this executable.
inline bool IsRunningFrom(const std::string& path)
{
    bool running = false;
    os::EnumerateProcesses(
        [&](uint32_t, const std::string& imagePath)
        {
            running = imagePath == path;
            return !running;
        });
    return running;
}

// A fresh folder per test; its name holds a blank, as "Program Files" would. Removed afterwards.
class TempFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tovrin-steam-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_Top = pattern + "/";
        m_Root = m_Top + "Base Folder/";
    }
    void TearDown() override { nrv::DeleteDirectoryTree(m_Top); }

    std::string m_Top;
    std::string m_Root; // not created
};

// A stand-in for SteamCMD that writes its words, each in brackets, to "args.txt" beside itself.
constexpr const char* c_RecorderScript = "#!/bin/sh\n"
                                         "for word; do printf '[%s]' \"$word\"; done >\"${0%/*}/args.tmp\"\n"
                                         "mv \"${0%/*}/args.tmp\" \"${0%/*}/args.txt\"\n";

} // namespace steamtest

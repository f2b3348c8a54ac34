#pragma once

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

// A folder of its own for each test, removed afterwards.
class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovrin-settings-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            m_Path = pattern + "/";
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    const std::string& Path() const { return m_Path; }
    std::string operator/(const std::string& name) const { return m_Path + name; }

private:
    std::string m_Path;
};

// A literal's bytes, zero bytes included (without its terminator).
template <size_t N> std::string Bytes(const char (&text)[N])
{
    return std::string(text, N - 1);
}

inline void WriteTextFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Dates a file an hour back, so a write in the same clock tick as the test still counts as a change.
inline void AgeFile(const std::string& path, int seconds = 3600)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    timeval times[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
    utimes(path.c_str(), times);
}

// Runs the body in a child process and answers its exit code (-1 when it died by a signal). The child may
// change process-wide limits and identities without touching the test runner.
inline int RunInChild(const std::function<int()>& body)
{
    pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

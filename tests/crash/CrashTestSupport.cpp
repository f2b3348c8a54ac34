/*
 * Helpers that let the crash tests drive real processes: temporary folders, text files, a polling
 * wait with a deadline, process start with redirected standard streams, and a bounded wait that
 * kills on timeout. Spawn feeds WaitForExit and RunToEnd, and every wait goes through WaitUntil,
 * which polls every 20 ms. BugServer starts the report server through Spawn and learns its port by
 * polling the server's own output file. Later it watches the store folder for numbered report
 * files, and its destructor kills and reaps the process. Element pulls a tagged value out of a
 * report body.
 */
#include "CrashTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace crashtest
{

std::string MakeTempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tovrin-crash-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

void RemoveTree(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> ListFolder(const std::string& folder, const std::string& suffix)
{
    std::vector<std::string> found;
    std::error_code ignored;
    // With the error code, a missing folder yields no entries instead of throwing; an empty suffix
    // matches every entry.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    {
        const std::string name = entry.path().filename().string();
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(entry.path().string());
    }
    return found;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tried before the deadline, so it runs at least once even with a zero
    // timeout.
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& outputFile, const std::string& errorFile)
{
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const char* equals = std::strchr(*entry, '=');
        // nameSize covers the name and its '=', e.g. 5 for "HOME=/x"; an inherited entry is
        // dropped when an own entry starts with the same "NAME=", entries without '=' are always
        // kept, and own entries follow the survivors.
        const size_t nameSize = equals != nullptr ? static_cast<size_t>(equals - *entry) + 1 : 0;
        bool replaced = false;
        for (const auto& own : env)
            replaced = replaced || (nameSize > 0 && own.compare(0, nameSize, *entry, nameSize) == 0);
        if (!replaced)
            envp.push_back(*entry);
    }
    for (const auto& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                     outputFile.empty() ? "/dev/null" : outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                     errorFile.empty() ? "/dev/null" : errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn takes argv[0] as a path with no PATH search, so callers pass full paths; any
    // failure becomes pid -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::optional<int> WaitForExit(pid_t pid, int timeoutMs)
{
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs; only a return equal to pid means status
    // is filled.
    const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
    if (ended)
        return status;
    KillAndReap(pid);
    return std::nullopt;
}

std::optional<int> RunToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            const std::string& outputFile, const std::string& errorFile)
{
    const pid_t pid = Spawn(args, env, outputFile, errorFile);
    if (pid <= 0)
        return std::nullopt;
    return WaitForExit(pid, kWaitMs);
}

void KillAndReap(pid_t pid)
{
    // kill with -1 or 0 would signal many processes, hence the guard; the blocking waitpid then
    // collects the killed child.
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

BugServer::BugServer(const std::string& storeFolder, const std::string& answer) : m_Store(storeFolder)
{
    std::filesystem::create_directories(m_Store);
    const std::string output = m_Store + "/server.out";
    m_Pid = Spawn({STANDIN_BUGSERVER_PATH, "--listen", "127.0.0.1:0", "--store", m_Store, "--answer", answer},
                  {}, output);
    if (m_Pid <= 0)
        return;
    WaitUntil(
        [&]
        {
            const std::string text = ReadText(output);
            const size_t colon = text.rfind(':');
            if (text.rfind("listening on ", 0) != 0 || colon == std::string::npos || text.back() != '\n')
                return false;
            m_Port = std::atoi(text.c_str() + colon + 1);
            return true;
        },
        10000);
}

BugServer::~BugServer()
{
    KillAndReap(m_Pid);
}

std::optional<std::string> BugServer::WaitForReport(int number, int timeoutMs) const
{
    const std::string path = m_Store + "/report-" + std::to_string(number) + ".xml";
    if (!WaitUntil([&] { return std::filesystem::exists(path); }, timeoutMs))
        return std::nullopt;
    return ReadText(path);
}

std::string BugServer::ReadHead(int number) const
{
    // Read without waiting, so call it after WaitForReport has seen that report.
    return ReadText(m_Store + "/report-" + std::to_string(number) + ".head");
}

std::optional<std::string> Element(const std::string& document, const std::string& name)
{
    // Only the bare tag matches, not one with attributes; "<a><Type>X</Type></a>" with name "Type"
    // gives "X", and the first closing tag after the start ends the text.
    const std::string open = "<" + name + ">";
    const size_t start = document.find(open);
    if (start == std::string::npos)
        return std::nullopt;
    const size_t end = document.find("</" + name + ">", start);
    if (end == std::string::npos)
        return std::nullopt;
    return document.substr(start + open.size(), end - start - open.size());
}

} // namespace crashtest

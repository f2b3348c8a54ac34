/*
 * Runs Wine for the launcher in a prefix under the installation's base folder, giving every child
 * the same environment. PreparePrefix and ReadVersion are polled: each call either starts a child
 * when none is held or polls the held one, and answers e_Busy until the child exits or its
 * deadline passes. ReadVersion first waits on PreparePrefix, then runs the helper on the library's
 * Windows path and reads its key-value output from a file in the prefix. A failure sets a time
 * before which the next try does not start.
 */
#include "WineRunner.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "WinePaths.h"
#include "nrv/Log.h"

namespace
{
// Written once wineboot has built the prefix, so a prefix cut short by a crash is built again.
constexpr const char* e_ReadyMarker = "/tovrin-prefix-ready";
constexpr const char* e_VersionOutput = "/tovrin-version.txt";

// A backslash before t, r or n gives a tab, CR or LF, and before any other character gives that
// character, so "\\" gives one backslash; a backslash at the end stays.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\' || i + 1 == text.size())
        {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 't' ? '\t' : next == 'r' ? '\r' : next == 'n' ? '\n' : next;
    }
    return out;
}
} // namespace

// Each line is split at its first tab and both sides are unescaped. Lines without a tab are
// skipped, a repeated key keeps its last value, and a trailing CR from Windows line ends is
// dropped.
std::map<std::string, std::string> ParseVersionHelperOutput(const std::string& text)
{
    std::map<std::string, std::string> pairs;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            pairs[Unescape(line.substr(0, tab))] = Unescape(line.substr(tab + 1));
    }
    return pairs;
}

// The prefix is the base folder with "WinePrefix" appended directly, with no separator added; an
// empty command falls back to "wine".
WineRunner::WineRunner(const std::string& baseFolder, std::string wineCommand, std::string helperFolder)
    : m_Prefix(baseFolder + "WinePrefix"), m_Command(wineCommand.empty() ? "wine" : std::move(wineCommand)),
      m_HelperFolder(std::move(helperFolder))
{
}

WineRunner::~WineRunner() = default;

std::vector<std::string> WineRunner::Environment() const
{
    // No desktop menu entries or file associations from a server's prefix, and no offer to install Wine's
    // .NET and HTML engines, which a dedicated server does not need.
    return {"WINEPREFIX=" + m_Prefix, "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=winemenubuilder.exe,mscoree,mshtml=d"};
}

bool WineRunner::IsPrefixReady() const
{
    // A prefix folder without the marker counts as not ready.
    std::ifstream marker(m_Prefix + e_ReadyMarker);
    return marker.good();
}

WineRunner::Progress WineRunner::PreparePrefix()
{
    if (IsPrefixReady())
        return Progress::e_Done;
    // Wine may be installed or mended meanwhile, so a failure is tried again, but not at every step.
    if (m_Clock() < m_NextPreparation)
        return Progress::e_Failed;
    // The wineboot child is kept across calls; only a call that finds none starts one and sets its
    // deadline.
    if (!m_Preparation)
    {
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Preparing the Wine prefix %s", m_Prefix.c_str());
        os::SpawnOptions options;
        options.m_Environment = Environment();
        m_Preparation = std::make_unique<os::ChildProcess>(
            os::ChildProcess::Start({m_Command, "wineboot", "--init"}, options));
        m_PreparationDeadline = m_Clock() + e_PrepareBound;
        if (!m_Preparation->IsStarted())
        {
            NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Cannot start Wine (%s): %s", m_Command.c_str(),
                    m_Preparation->GetStartResult().m_Message.c_str());
            m_Preparation.reset();
            m_NextPreparation = m_Clock() + e_PrepareRetryPause;
            return Progress::e_Failed;
        }
    }
    int exitCode = -1;
    // Poll returns false while the child still runs.
    if (!m_Preparation->Poll(exitCode))
    {
        if (m_Clock() < m_PreparationDeadline)
            return Progress::e_Busy;
        m_Preparation->Kill();
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Wine did not prepare %s within %d seconds",
                m_Prefix.c_str(), static_cast<int>(e_PrepareBound.count()));
        // A wineboot that was killed counts as failed, whatever Poll left in the exit code.
        exitCode = -1;
    }
    m_Preparation.reset();
    if (exitCode != 0)
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Preparing the Wine prefix %s failed (exit code %d)",
                m_Prefix.c_str(), exitCode);
        m_NextPreparation = m_Clock() + e_PrepareRetryPause;
        return Progress::e_Failed;
    }
    // The marker is written only after wineboot exits with 0.
    std::ofstream(m_Prefix + e_ReadyMarker) << "prepared by Tovrin\n";
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "The Wine prefix %s is ready", m_Prefix.c_str());
    return Progress::e_Done;
}

os::SpawnResult WineRunner::Launch(const std::vector<std::string>& argv)
{
    std::vector<std::string> command{m_Command};
    command.insert(command.end(), argv.begin(), argv.end());
    os::SpawnOptions options;
    options.m_Environment = Environment();
    os::SpawnResult result = os::SpawnDetached(command, options);
    // The start deadline is set only after a spawn that succeeded, so IsStartUnderWay stays false
    // after a failed one.
    if (result.m_Ok)
        m_StartDeadline = m_Clock() + e_StartBound;
    return result;
}

bool WineRunner::IsStartUnderWay() const
{
    // A default time point means no launch has succeeded yet.
    return m_StartDeadline != Clock::time_point{} && m_Clock() < m_StartDeadline;
}

WineRunner::Progress WineRunner::VersionFailed(const char* why)
{
    ++m_VersionFailures;
    // 10 s, 20 s, 40 s ... at most 5 minutes between tries.
    const auto pause = std::chrono::seconds(std::min(300, 10 << std::min(m_VersionFailures - 1, 5)));
    m_NextVersionTry = m_Clock() + pause;
    NRV_LOG(nrv::e_DataError, nrv::e_Tovrin,
            "Cannot read the server version through Wine: %s; next try in %d s", why,
            static_cast<int>(pause.count()));
    return Progress::e_Failed;
}

WineRunner::Progress WineRunner::ReadVersion(const std::string& libraryPath,
                                             std::map<std::string, std::string>& pairs)
{
    // A running helper is kept across calls and polled; the pause between tries is checked only
    // before a new one starts.
    if (!m_VersionReader)
    {
        if (m_Clock() < m_NextVersionTry)
            return Progress::e_Failed;
        const Progress prefix = PreparePrefix();
        if (prefix != Progress::e_Done)
            return prefix == Progress::e_Busy ? Progress::e_Busy : VersionFailed("the prefix is not ready");
        const std::string helper = m_HelperFolder + "/" + e_VersionHelper;
        if (!std::ifstream(helper).good())
            return VersionFailed(("the helper " + helper + " is missing").c_str());
        const std::string library = LinuxToWindowsPath(libraryPath, m_Prefix);
        if (library.empty())
            return VersionFailed("no drive of the prefix holds the library");
        const std::string output = m_Prefix + e_VersionOutput;
        // Removing the old output keeps an earlier run's lines from being read as this run's.
        std::remove(output.c_str());
        os::SpawnOptions options;
        options.m_Environment = Environment();
        options.m_OutputFile = output;
        // A few lines are expected; a library that prints without end must not fill the disk.
        options.m_OutputLimit = e_VersionOutputLimit;
        m_VersionReader = std::make_unique<os::ChildProcess>(
            os::ChildProcess::Start({m_Command, helper, library}, options));
        if (!m_VersionReader->IsStarted())
        {
            m_VersionReader.reset();
            return VersionFailed("Wine cannot be started");
        }
        m_VersionDeadline = m_Clock() + e_VersionBound;
    }
    int exitCode = -1;
    if (!m_VersionReader->Poll(exitCode))
    {
        if (m_Clock() < m_VersionDeadline)
            return Progress::e_Busy;
        m_VersionReader->Kill();
        m_VersionReader.reset();
        return VersionFailed("the helper took too long");
    }
    m_VersionReader.reset();
    return FinishVersionRead(exitCode, pairs);
}

WineRunner::Progress WineRunner::FinishVersionRead(int exitCode, std::map<std::string, std::string>& pairs)
{
    // Exit code 2 is reported as a missing library or export, and any other non-zero code as a
    // helper failure.
    if (exitCode != 0)
        return VersionFailed(exitCode == 2 ? "the library or its exports are missing" : "the helper failed");
    std::ifstream in(m_Prefix + e_VersionOutput, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The pairs are replaced only here, so a failed read leaves the caller's map as it was; a
    // success also resets the backoff.
    pairs = ParseVersionHelperOutput(text.str());
    m_VersionFailures = 0;
    return Progress::e_Done;
}

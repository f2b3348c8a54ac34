#pragma once

#include <cstdint>

#include "nrv/String.h"
#include "nrv/Time.h"

namespace nrv
{

// The engine's project configuration; the launcher uses it for the user name only.
class Configuration
{
public:
    void SetUserName(const String& userName) { m_UserName = userName; }
    const String& GetUserName() const { return m_UserName; }
    // Fills an empty user name from the engine settings ("UserName"), then from $USERNAME, then from $USER.
    const String& ResolveUserName();

private:
    String m_UserName;
};

// The process's one application object: its identity, the order of start-up and the process-wide answers.
class Application
{
public:
    enum ApplicationType : int32_t
    {
        e_ClientApplication = 0,
        e_ServerApplication = 1,
        e_ToolApplication = 2,
        e_DevKitApplication = 3,
    };

    Application();
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Command line, ReadConfiguration, Initialize, StartServer, Finalize; 0 on success, 1 on failure.
    virtual int Run(int argc, char** argv, char** envp = nullptr);
    virtual void RequestShutdown();
    virtual int GetProjectId() const { return -1; }
    virtual int GetLocationId() const { return -1; }
    virtual const char* GetConfigurationFile() const { return nullptr; }
    virtual int GetApplicationType() const = 0;
    virtual const char* GetProjectName() const = 0;
    virtual const char* GetApplicationName() const = 0;
    virtual const char* GetVersion() const { return ""; }
    virtual String GetTitle() const;
    // Host and path without a scheme.
    virtual String GetBugReporterUrl() const;
    virtual int64_t GetUptime() const;
    virtual int64_t GetStartTime() const { return m_StartTime; }
    virtual String MakeTimestampedFileName(const char* suffix) const;
    // LogTargets bits: 1 console, 2 log file.
    virtual uint32_t GetLogTargets() const { return 3; }
    virtual String GetLogFolder() const { return "."; }
    virtual String GetBugReportEmailAddress() const;
    virtual void ShowMainWindow() {}
    virtual void OnIdle() {}
    virtual bool IsInteractive() const { return true; }
    // The window that owns message boxes; none without a window toolkit.
    virtual void* GetOwnerWindow() const { return nullptr; }
    virtual void* GetCustomData() const { return nullptr; }
    virtual bool ReadConfiguration() { return true; }
    virtual bool Initialize();
    virtual bool StartServer() { return true; }
    virtual void Finalize() {}
    virtual void OnShutdownRequested() {}

    // "Name(Version).YYYY.MM.DD hh.mm.ss-mmmm" and the suffix, for the given UTC instant.
    String MakeTimestampedFileNameAt(Timestamp when, const char* suffix) const;

    Configuration& GetConfiguration() { return m_Configuration; }
    const Configuration& GetConfiguration() const { return m_Configuration; }

    // The live application, null when there is none.
    static Application* s_Instance;

protected:
    int64_t m_StartTime = 0;
    Configuration m_Configuration;

private:
    void ScanCommandLine(int argc, char** argv);
};

// The entry's call of Run: an exception out of Run is logged at IMPORTANT and written to standard error, the
// log is written out, and the result is 1, so the entry still ends normally.
int RunApplication(Application& application, int argc, char** argv, char** envp = nullptr);

// The process's terminate handler, installed by Initialize: logs "Something called std::terminate()" and the
// uncaught exception's text, writes out the log and aborts.
[[noreturn]] void OnTerminate();
void InstallTerminateHandler();

// SIGINT reaches RequestShutdown of the application on a thread of its own, as a console break does on
// Windows; the signal handler itself only wakes that thread. False when the handler cannot be installed.
bool InstallInterruptHandler(Application* application);
void RemoveInterruptHandler();

} // namespace nrv

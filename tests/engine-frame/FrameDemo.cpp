// A small program on the application frame: the tests run it as a child to watch the whole Run sequence.
// Behaviour is chosen through the environment:
//   FRAME_DEMO_LOG_FOLDER  log folder (default ".")
//   FRAME_DEMO_FAIL        "read", "init" or "start": that step answers false; "fatal": a fatal assertion;
//                          "throw": StartServer throws; "thread": an exception leaves a thread's body
//   FRAME_DEMO_SIGINT      "1": StartServer sends itself SIGINT and waits for the shutdown request
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "nrv/Application.h"
#include "nrv/Assert.h"
#include "nrv/CrashHandler.h"
#include "nrv/Log.h"

namespace
{
bool Fails(const char* step)
{
    const char* fail = std::getenv("FRAME_DEMO_FAIL");
    return fail != nullptr && std::strcmp(fail, step) == 0;
}

class FrameDemo : public nrv::Application
{
public:
    int GetApplicationType() const override { return e_ToolApplication; }
    const char* GetProjectName() const override { return "Vorlund"; }
    const char* GetApplicationName() const override { return "FrameDemo"; }
    const char* GetVersion() const override { return "1.0.17"; }
    uint32_t GetLogTargets() const override { return nrv::e_LogToFile; }
    nrv::String GetLogFolder() const override
    {
        const char* folder = std::getenv("FRAME_DEMO_LOG_FOLDER");
        return folder != nullptr ? folder : ".";
    }

    bool ReadConfiguration() override { return !Fails("read"); }
    bool Initialize() override
    {
        const bool initialized = Application::Initialize();
        // Dumps and reports of its assertions go beside its log folder rather than next to the test programs.
        if (std::getenv("FRAME_DEMO_LOG_FOLDER") != nullptr)
            nrv::SetBugReportFolder(GetLogFolder() + "/../Dumps");
        return initialized && !Fails("init");
    }
    bool StartServer() override
    {
        std::printf("user=%s\n", GetConfiguration().GetUserName().c_str());
        std::printf("title=%s\n", GetTitle().c_str());
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "FrameDemo Started");
        if (Fails("fatal"))
            NRV_ASSERT_FATAL(1 + 1 == 3);
        if (Fails("throw"))
            throw std::runtime_error("demo failure");
        if (Fails("thread"))
            std::thread([] { throw std::runtime_error("thread failure"); }).join();
        const char* sigint = std::getenv("FRAME_DEMO_SIGINT");
        if (sigint != nullptr && std::strcmp(sigint, "1") == 0)
            WaitForInterrupt();
        // The process ends right after this line: the logger must still write it.
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "FrameDemo Stopped");
        return !Fails("start");
    }
    void Finalize() override { std::printf("finalized\n"); }
    void OnShutdownRequested() override
    {
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "FrameDemo shutdown initiated");
        m_ShutdownRequested.store(true);
    }

private:
    void WaitForInterrupt()
    {
        std::raise(SIGINT);
        for (int i = 0; i < 500 && !m_ShutdownRequested.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::printf("still running after SIGINT\n");
    }

    std::atomic<bool> m_ShutdownRequested{false};
};
} // namespace

int main(int argc, char** argv)
{
    FrameDemo demo;
    nrv::InstallInterruptHandler(&demo);
    const int result = nrv::RunApplication(demo, argc, argv);
    nrv::RemoveInterruptHandler();
    return result;
}

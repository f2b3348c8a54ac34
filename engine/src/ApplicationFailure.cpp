#include "nrv/Application.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "nrv/Log.h"

namespace nrv
{

namespace
{
std::atomic<bool> s_Terminating{false};

// The text of the exception being handled, when there is one.
bool GetCurrentExceptionText(String& text)
{
    const std::exception_ptr current = std::current_exception();
    if (current == nullptr)
        return false;
    try
    {
        std::rethrow_exception(current);
    }
    catch (const std::exception& error)
    {
        text = error.what();
    }
    catch (...)
    {
        text = "an exception of unknown type";
    }
    return true;
}
} // namespace

int RunApplication(Application& application, int argc, char** argv, char** envp)
{
    String text;
    try
    {
        return application.Run(argc, argv, envp);
    }
    catch (...)
    {
        GetCurrentExceptionText(text);
    }
    NRV_LOG(e_Important, e_ErrorHandling, "Run ended with an exception: %s", text);
    std::fprintf(stderr, "Error nrv::Application: Run ended with an exception: %s\n", text.c_str());
    // The log is the operator's only trace; have it on disk before the entry returns.
    LogContext::Get().WaitUntilWritten();
    return 1;
}

void OnTerminate()
{
    // A failure while reporting the first one ends the process at once.
    if (s_Terminating.exchange(true))
        std::abort();
    NRV_LOG(e_Important, e_ErrorHandling, "Something called std::terminate()");
    String text;
    if (GetCurrentExceptionText(text))
        NRV_LOG(e_Important, e_ErrorHandling, "Uncaught exception: %s", text);
    // Writes every queued line and closes the log file.
    LogContext::Get().Shutdown();
    std::abort();
}

void InstallTerminateHandler()
{
    std::set_terminate(&OnTerminate);
}

} // namespace nrv

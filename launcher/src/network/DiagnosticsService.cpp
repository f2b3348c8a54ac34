#include "DiagnosticsService.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "nrv/EngineSettings.h"
#include "nrv/IOBuffer.h"
#include "nrv/Log.h"
#include "nrv/Thread.h"
#include "nrv/URLLoader.h"

using nrv::String;

namespace
{
constexpr size_t e_ExternalIpLength = 16;
// Far more than any address page; a body beyond it is a flood and fails the request.
constexpr size_t e_MaxExternalIpBody = 1 << 20;
// The port check's answer is never read; past this much it is a flood, and the request ends.
constexpr size_t e_MaxPortCheckBody = 64 << 10;

// The port-check threads. Each is joined once its request has ended: the program may end only after them, as
// libcurl's and OpenSSL's per-thread state goes with the thread's end, after its function has returned.
class PortCheckThreads
{
public:
    // At the program's end the requests still open are given up, and their threads joined.
    ~PortCheckThreads()
    {
        {
            std::lock_guard lock(m_Mutex);
            for (Check& check : m_Checks)
                if (check.m_Loader)
                    check.m_Loader->SetAbort(true);
        }
        for (Check& check : m_Checks)
            check.m_Thread.join();
    }

    bool Start(std::unique_ptr<String> url);
    bool Wait(std::chrono::milliseconds timeout);

private:
    struct Check
    {
        std::thread m_Thread;
        nrv::URLLoader* m_Loader = nullptr; // while the request is open
        bool m_Ended = false;               // the request is over; only the thread's own end is left
    };

    void Run(std::unique_ptr<String> url, Check* check);
    // Joins the checks whose request is over; the rest stay.
    void JoinEnded(std::unique_lock<std::mutex>& lock);

    std::mutex m_Mutex;
    std::condition_variable m_Ended;
    std::list<Check> m_Checks; // a list: each thread keeps a pointer to its entry
};

PortCheckThreads& GetPortCheckThreads()
{
    static PortCheckThreads s_Threads;
    return s_Threads;
}

void LogMissingService()
{
    NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin, "No diagnostics web service is set (WebServiceUrl in %s)",
            nrv::GetEngineSettingsPath().c_str());
}

void PortCheckThreads::Run(std::unique_ptr<String> url, Check* check)
{
    nrv::SetCurrentThreadName("Port Checking Thread");
    {
        nrv::URLLoader loader;
        loader.SetConnectTimeout(e_ServiceConnectTimeoutS);
        loader.SetTimeout(e_ServiceTotalTimeoutS);
        // Without a callback the loader would keep the whole body, and a flooding service could fill the
        // memory within the time bound.
        size_t total = 0;
        loader.SetDataCallback(
            [&total](nrv::IOBuffer& piece) -> size_t
            {
                const size_t size = piece.GetText().size();
                total += size;
                return total > e_MaxPortCheckBody ? 0 : size;
            });
        {
            std::lock_guard lock(m_Mutex);
            check->m_Loader = &loader;
        }
        loader.Load(*url);
        std::lock_guard lock(m_Mutex);
        check->m_Loader = nullptr;
    }
    url.reset();
    std::lock_guard lock(m_Mutex);
    check->m_Ended = true;
    m_Ended.notify_all();
}

void PortCheckThreads::JoinEnded(std::unique_lock<std::mutex>& lock)
{
    std::list<Check> ended;
    for (auto it = m_Checks.begin(); it != m_Checks.end();)
    {
        auto next = std::next(it);
        if (it->m_Ended)
            ended.splice(ended.end(), m_Checks, it);
        it = next;
    }
    lock.unlock();
    for (Check& check : ended)
        check.m_Thread.join();
    lock.lock();
}

bool PortCheckThreads::Start(std::unique_ptr<String> url)
{
    std::unique_lock lock(m_Mutex);
    JoinEnded(lock);
    Check& check = m_Checks.emplace_back();
    try
    {
        // The thread marks its end under the lock, so it finds its entry complete.
        check.m_Thread = std::thread(&PortCheckThreads::Run, this, std::move(url), &check);
        return true;
    }
    catch (const std::system_error& error)
    {
        m_Checks.pop_back();
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Could not start the Port Checking Thread: %s",
                error.what());
        return false;
    }
}

bool PortCheckThreads::Wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_Mutex);
    m_Ended.wait_for(lock, timeout,
                     [this]
                     {
                         return std::all_of(m_Checks.begin(), m_Checks.end(),
                                            [](const Check& check) { return check.m_Ended; });
                     });
    JoinEnded(lock);
    return m_Checks.empty();
}

} // namespace

String GetWebServiceUrl()
{
    String url = nrv::ReadEngineSetting("WebServiceUrl");
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

String FetchExternalIp(const String& serviceUrl, int32_t connectTimeoutS, int32_t totalTimeoutS)
{
    if (serviceUrl.empty())
    {
        LogMissingService();
        return c_UnknownExternalIp;
    }
    nrv::URLLoader loader;
    loader.SetConnectTimeout(connectTimeoutS);
    loader.SetTimeout(totalTimeoutS);
    String head;
    size_t total = 0;
    loader.SetDataCallback(
        [&](nrv::IOBuffer& piece) -> size_t
        {
            const std::string_view bytes = piece.GetText();
            total += bytes.size();
            if (total > e_MaxExternalIpBody)
                return 0;
            head.append(bytes.substr(0, e_ExternalIpLength - std::min(head.size(), e_ExternalIpLength)));
            return bytes.size();
        });
    if (!loader.Load(serviceUrl + "/ip.php"))
        return c_UnknownExternalIp;
    return head;
}

bool StartPortCheckRequest(const String& serviceUrl, const char* resource, uint32_t port)
{
    if (serviceUrl.empty())
    {
        LogMissingService();
        return false;
    }
    return GetPortCheckThreads().Start(
        std::make_unique<String>(serviceUrl + resource + std::to_string(port)));
}

bool WaitForPortCheckRequests(uint32_t timeoutMs)
{
    return GetPortCheckThreads().Wait(std::chrono::milliseconds(timeoutMs));
}

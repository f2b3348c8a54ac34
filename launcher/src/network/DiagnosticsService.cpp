#include "DiagnosticsService.h"

#include <atomic>
#include <chrono>
#include <memory>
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

std::atomic<int> s_PortCheckThreads{0};

void LogMissingService()
{
    NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin, "No diagnostics web service is set (WebServiceUrl in %s)",
            nrv::GetEngineSettingsPath().c_str());
}

void RunPortCheckRequest(std::unique_ptr<String> url)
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
        loader.Load(*url);
    }
    --s_PortCheckThreads;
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
    auto url = std::make_unique<String>(serviceUrl + resource + std::to_string(port));
    ++s_PortCheckThreads;
    try
    {
        std::thread(RunPortCheckRequest, std::move(url)).detach();
        return true;
    }
    catch (const std::system_error& error)
    {
        --s_PortCheckThreads;
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Could not start the Port Checking Thread: %s",
                error.what());
        return false;
    }
}

bool WaitForPortCheckRequests(uint32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (s_PortCheckThreads > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return s_PortCheckThreads == 0;
}

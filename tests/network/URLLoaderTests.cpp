#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "WebServiceProcess.h"
#include "nrv/IOBuffer.h"
#include "nrv/URLLoader.h"

using nrv::URLLoader;
using Clock = std::chrono::steady_clock;

namespace
{
// A TCP port on loopback that nothing listens on (bound once, then released).
int ClosedTcpPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}
} // namespace

TEST(URLLoaderTest, IpResourceAnswersTheCallersAddress)
{
    WebServiceProcess service;
    ASSERT_TRUE(service.IsRunning());
    URLLoader loader;
    loader.SetConnectTimeout(15);
    EXPECT_EQ(loader.GetResult(), nrv::e_URLNotLoaded);
    ASSERT_TRUE(loader.Load(service.Url() + "/ip.php"));
    EXPECT_EQ(loader.GetResult(), nrv::e_URLSuccess);
    EXPECT_STREQ(loader.GetData(), "127.0.0.1");
    EXPECT_EQ(loader.GetResponseCode(), 200);
}

TEST(URLLoaderTest, BodyIsKeptUnchangedWithItsLineBreak)
{
    WebServiceProcess service({"ip_body=203.0.113.5\\n"});
    URLLoader loader;
    ASSERT_TRUE(loader.Load(service.Url() + "/ip.php"));
    EXPECT_STREQ(loader.GetData(), "203.0.113.5\n");
    EXPECT_EQ(loader.GetDataSize(), 12u);
}

TEST(URLLoaderTest, ServerErrorIsASuccessfulLoadWithItsStatus)
{
    WebServiceProcess service({"http_status=500"});
    URLLoader loader;
    EXPECT_TRUE(loader.Load(service.Url() + "/ip.php"));
    EXPECT_EQ(loader.GetResult(), nrv::e_URLSuccess);
    EXPECT_EQ(loader.GetResponseCode(), 500);
}

TEST(URLLoaderTest, ClosedPortFailsQuicklyAsNoConnection)
{
    URLLoader loader;
    loader.SetConnectTimeout(15);
    const auto start = Clock::now();
    EXPECT_FALSE(loader.Load("http://127.0.0.1:" + std::to_string(ClosedTcpPort()) + "/ip.php"));
    EXPECT_EQ(loader.GetResult(), nrv::e_URLNoConnection);
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_EQ(loader.GetResponseCode(), 0);
    EXPECT_FALSE(loader.GetErrorText().empty());
}

// The connect time-out alone would wait for ever on a peer that accepts and then says nothing.
TEST(URLLoaderTest, SilentServiceEndsWithinTheTotalBound)
{
    LogCapture log;
    WebServiceProcess service({"reply=silent"});
    URLLoader loader;
    loader.SetConnectTimeout(15);
    loader.SetTimeout(2);
    const auto start = Clock::now();
    EXPECT_FALSE(loader.Load(service.Url() + "/ip.php"));
    EXPECT_EQ(loader.GetResult(), nrv::e_URLOtherError);
    EXPECT_GE(SecondsSince(start), 1.5);
    EXPECT_LT(SecondsSince(start), 8.0);
    EXPECT_EQ(log.Starting("Unknown CURL warning occurred: 28").size(), 1u);
}

// Peers that end at once or answer no HTTP at all are failed loads of their own kind.
TEST(URLLoaderTest, ConnectionClosedWithoutAnswerIsOtherError)
{
    WebServiceProcess service({"reply=close"});
    URLLoader loader;
    EXPECT_FALSE(loader.Load(service.Url() + "/ip.php"));
    EXPECT_EQ(loader.GetResult(), nrv::e_URLOtherError);
    EXPECT_STREQ(loader.GetData(), "");
}

TEST(URLLoaderTest, SecondLoadStartsWithAnEmptyBodyAndEmptyUrlReusesTheLastOne)
{
    WebServiceProcess service;
    URLLoader loader;
    ASSERT_TRUE(loader.Load(service.Url() + "/ip.php"));
    ASSERT_STREQ(loader.GetData(), "127.0.0.1");
    EXPECT_TRUE(loader.Load(""));
    EXPECT_STREQ(loader.GetData(), "127.0.0.1");
    EXPECT_FALSE(loader.Load("http://127.0.0.1:" + std::to_string(ClosedTcpPort()) + "/ip.php"));
    EXPECT_STREQ(loader.GetData(), "");
    EXPECT_EQ(loader.GetDataSize(), 0u);

    URLLoader preset;
    preset.SetURL(service.Url() + "/ip.php");
    EXPECT_TRUE(preset.Load(""));
    EXPECT_STREQ(preset.GetData(), "127.0.0.1");
}

TEST(URLLoaderTest, CallbacksReceiveBodyAndHeadersAndCanStopTheTransfer)
{
    WebServiceProcess service;
    URLLoader loader;
    std::string body, headers;
    loader.SetDataCallback(
        [&](nrv::IOBuffer& piece)
        {
            body.append(piece.GetText());
            return static_cast<size_t>(piece.GetSize());
        });
    loader.SetHeaderCallback(
        [&](nrv::IOBuffer& piece)
        {
            headers.append(piece.GetText());
            return static_cast<size_t>(piece.GetSize());
        });
    ASSERT_TRUE(loader.Load(service.Url() + "/ip.php"));
    EXPECT_EQ(body, "127.0.0.1");
    EXPECT_STREQ(loader.GetData(), ""); // handed to the callback instead of stored
    EXPECT_EQ(headers.rfind("HTTP/1.1 200", 0), 0u) << headers;

    loader.SetDataCallback([](nrv::IOBuffer&) { return size_t(0); });
    EXPECT_FALSE(loader.Load(""));
    EXPECT_EQ(loader.GetResult(), nrv::e_URLOtherError);
}

TEST(URLLoaderTest, AbortFlagStopsAFloodingTransfer)
{
    WebServiceProcess service({"reply=flood", "flood_bytes=268435456"});
    URLLoader loader;
    loader.SetMaxReceiveSpeed(1 << 20);
    std::thread aborter(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            loader.SetAbort(true);
        });
    const auto start = Clock::now();
    EXPECT_FALSE(loader.Load(service.Url() + "/ip.php"));
    aborter.join();
    EXPECT_EQ(loader.GetResult(), nrv::e_URLOtherError);
    EXPECT_LT(SecondsSince(start), 10.0);
}

TEST(URLLoaderTest, DownloadSavesOnlyAnAnswerWithStatus200)
{
    WebServiceProcess good({"ip_body=saved body\\n"});
    WebServiceProcess failing({"http_status=500"});
    char pattern[] = "/tmp/tovrin-download-XXXXXX";
    const std::filesystem::path folder = mkdtemp(pattern);
    const std::string target = (folder / "sub/file.txt").string();

    EXPECT_FALSE(URLLoader::DownloadToFile(failing.Url() + "/ip.php", target, false));
    EXPECT_FALSE(std::filesystem::exists(target));
    ASSERT_TRUE(URLLoader::DownloadToFile(good.Url() + "/ip.php", target, false));
    std::ifstream file(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "saved body\n");
    // Present already: no request at all, so even an unreachable address answers true.
    EXPECT_TRUE(URLLoader::DownloadToFile("http://127.0.0.1:1/none", target, true));
    EXPECT_FALSE(URLLoader::DownloadToFile("http://127.0.0.1:1/none", target, false));
    std::filesystem::remove_all(folder);
}

TEST(URLLoaderTest, RefusedOptionIsLoggedWithItsCallAndCode)
{
    LogCapture log;
    URLLoader loader;
    loader.SetMaxRedirects(-5);
    const auto lines =
        log.Starting("curl_easy_setopt(m_Data->m_Curl, CURLOPT_MAXREDIRS, redirects) returned error : ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].m_Level, nrv::e_CodeError);
    EXPECT_EQ(lines[0].m_Category, nrv::e_URLWrapper);
}

// libcurl's global set-up runs once, before the first handle, even when the first loaders start together.
TEST(URLLoaderTest, LoadersOnManyThreadsAtOnce)
{
    WebServiceProcess service;
    std::atomic<int> ready{0}, succeeded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back(
            [&]
            {
                ++ready;
                while (ready < 8)
                    std::this_thread::yield();
                URLLoader loader;
                loader.SetTimeout(20);
                if (loader.Load(service.Url() + "/ip.php") && std::string(loader.GetData()) == "127.0.0.1")
                    ++succeeded;
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(succeeded, 8);
}

/*
 * Tests the URL loader against a separate test web service on loopback, then tests the service's
 * own connection limits through raw sockets. Each loader test starts a WebServiceProcess whose
 * string options shape its answer: body, status, silence, early close or flood. It then checks the
 * result code, body, status and timing the loader reports. ClosedTcpPort gives a port with no
 * listener, and SecondsSince bounds how long a failure may take. The DiagnosticsService tests
 * speak HTTP by hand through ConnectTo and ReadAll, sending what the loader never would: request
 * bodies, a header trickled byte by byte, and a line break encoded in the path.
 */
#include <netinet/in.h>
#include <poll.h>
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
    // sin_port stays zero in the value-initialised address, so bind asks the kernel for any free
    // port and getsockname reads back which one it chose; once the socket is closed nothing
    // listens there.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    // The port comes back in network byte order and is converted for use in a URL string.
    return ntohs(address.sin_port);
}

double SecondsSince(Clock::time_point start)
{
    // duration<double> defaults to a period of seconds, so 1.5 here means one and a half seconds.
    return std::chrono::duration<double>(Clock::now() - start).count();
}
} // namespace

TEST(URLLoaderTest, IpResourceAnswersTheCallersAddress)
{
    WebServiceProcess service;
    ASSERT_TRUE(service.IsRunning());
    URLLoader loader;
    loader.SetConnectTimeout(15);
    // Before any Load the result is e_URLNotLoaded, a state of its own rather than a failure code.
    EXPECT_EQ(loader.GetResult(), nrv::e_URLNotLoaded);
    ASSERT_TRUE(loader.Load(service.Url() + "/ip.php"));
    EXPECT_EQ(loader.GetResult(), nrv::e_URLSuccess);
    // The service answers with the caller's own address, and a loopback client is 127.0.0.1.
    EXPECT_STREQ(loader.GetData(), "127.0.0.1");
    EXPECT_EQ(loader.GetResponseCode(), 200);
}

TEST(URLLoaderTest, BodyIsKeptUnchangedWithItsLineBreak)
{
    // The doubled backslash passes a literal backslash-n to the service, and the expected body
    // shows it arriving as a real line break.
    WebServiceProcess service({"ip_body=203.0.113.5\\n"});
    URLLoader loader;
    ASSERT_TRUE(loader.Load(service.Url() + "/ip.php"));
    EXPECT_STREQ(loader.GetData(), "203.0.113.5\n");
    // Eleven characters of address plus the line break make 12; the loader strips nothing from the
    // body.
    EXPECT_EQ(loader.GetDataSize(), 12u);
}

TEST(URLLoaderTest, ServerErrorIsASuccessfulLoadWithItsStatus)
{
    WebServiceProcess service({"http_status=500"});
    URLLoader loader;
    // An HTTP error status is still a completed transfer: Load returns true and the status is read
    // on its own.
    EXPECT_TRUE(loader.Load(service.Url() + "/ip.php"));
    EXPECT_EQ(loader.GetResult(), nrv::e_URLSuccess);
    EXPECT_EQ(loader.GetResponseCode(), 500);
}

TEST(URLLoaderTest, ClosedPortFailsQuicklyAsNoConnection)
{
    URLLoader loader;
    loader.SetConnectTimeout(15);
    const auto start = Clock::now();
    // A refused connection returns at once, far inside the 15 s connect time-out, which is why
    // under 5 s is demanded.
    EXPECT_FALSE(loader.Load("http://127.0.0.1:" + std::to_string(ClosedTcpPort()) + "/ip.php"));
    EXPECT_EQ(loader.GetResult(), nrv::e_URLNoConnection);
    EXPECT_LT(SecondsSince(start), 5.0);
    // No HTTP answer came, so the status stays 0, while the error text still describes the
    // failure.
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
    // SetTimeout bounds the whole transfer at 2 s; the 15 s connect time-out never fires because
    // the connection itself succeeds.
    loader.SetTimeout(2);
    const auto start = Clock::now();
    EXPECT_FALSE(loader.Load(service.Url() + "/ip.php"));
    EXPECT_EQ(loader.GetResult(), nrv::e_URLOtherError);
    // At least 1.5 s shows the load really waited for the 2 s bound instead of failing early;
    // under 8 s leaves slack for a busy machine.
    EXPECT_GE(SecondsSince(start), 1.5);
    EXPECT_LT(SecondsSince(start), 8.0);
    // The time-out must surface as exactly one warning line carrying libcurl's code.
    EXPECT_EQ(log.Starting("Unknown CURL warning occurred: 28").size(), 1u);
}

// Peers that end at once or answer no HTTP at all are failed loads of their own kind.
TEST(URLLoaderTest, ConnectionClosedWithoutAnswerIsOtherError)
{
    WebServiceProcess service({"reply=close"});
    URLLoader loader;
    EXPECT_FALSE(loader.Load(service.Url() + "/ip.php"));
    EXPECT_EQ(loader.GetResult(), nrv::e_URLOtherError);
    // Even after a failure GetData gives an empty string rather than a null pointer, which STREQ
    // would reject.
    EXPECT_STREQ(loader.GetData(), "");
}

TEST(URLLoaderTest, SecondLoadStartsWithAnEmptyBodyAndEmptyUrlReusesTheLastOne)
{
    WebServiceProcess service;
    URLLoader loader;
    ASSERT_TRUE(loader.Load(service.Url() + "/ip.php"));
    ASSERT_STREQ(loader.GetData(), "127.0.0.1");
    // An empty URL repeats the previous address, so the same body comes back.
    EXPECT_TRUE(loader.Load(""));
    EXPECT_STREQ(loader.GetData(), "127.0.0.1");
    // A failed load must clear the earlier body, not leave the last success's data in place.
    EXPECT_FALSE(loader.Load("http://127.0.0.1:" + std::to_string(ClosedTcpPort()) + "/ip.php"));
    EXPECT_STREQ(loader.GetData(), "");
    EXPECT_EQ(loader.GetDataSize(), 0u);

    URLLoader preset;
    // SetURL alone sets the address that an empty Load then uses.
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
            // Returning the whole piece size accepts it; the second load below shows that
            // returning 0 ends the transfer.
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
    // rfind from position 0 can only match at the start, so this checks that the headers begin
    // with the status line.
    EXPECT_EQ(headers.rfind("HTTP/1.1 200", 0), 0u) << headers;

    // The header callback stays set across loads and Load("") reuses the URL; a data callback that
    // takes 0 bytes makes the transfer fail as e_URLOtherError.
    loader.SetDataCallback([](nrv::IOBuffer&) { return size_t(0); });
    EXPECT_FALSE(loader.Load(""));
    EXPECT_EQ(loader.GetResult(), nrv::e_URLOtherError);
}

TEST(URLLoaderTest, AbortFlagStopsAFloodingTransfer)
{
    // 268435456 bytes is 256 MiB; at the 1 MiB/s cap set below the whole flood would take about
    // 256 s, so ending under 10 s shows that the abort stopped it, not the end of the data.
    WebServiceProcess service({"reply=flood", "flood_bytes=268435456"});
    URLLoader loader;
    loader.SetMaxReceiveSpeed(1 << 20);
    std::thread aborter(
        [&]
        {
            // The flag is set from a second thread 300 ms in, while Load is still busy receiving
            // on this one.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            loader.SetAbort(true);
        });
    const auto start = Clock::now();
    EXPECT_FALSE(loader.Load(service.Url() + "/ip.php"));
    // Joined before the checks so the aborting thread has finished whatever the outcome.
    aborter.join();
    EXPECT_EQ(loader.GetResult(), nrv::e_URLOtherError);
    EXPECT_LT(SecondsSince(start), 10.0);
}

TEST(URLLoaderTest, DownloadSavesOnlyAnAnswerWithStatus200)
{
    WebServiceProcess good({"ip_body=saved body\\n"});
    WebServiceProcess failing({"http_status=500"});
    // mkdtemp replaces the XXXXXX in this writable array in place and creates the folder.
    char pattern[] = "/tmp/tovrin-download-XXXXXX";
    const std::filesystem::path folder = mkdtemp(pattern);
    // The sub folder does not exist yet, so the successful download below has to create it.
    const std::string target = (folder / "sub/file.txt").string();

    // A 500 answer counts as a failed download and must leave no file behind.
    EXPECT_FALSE(URLLoader::DownloadToFile(failing.Url() + "/ip.php", target, false));
    EXPECT_FALSE(std::filesystem::exists(target));
    ASSERT_TRUE(URLLoader::DownloadToFile(good.Url() + "/ip.php", target, false));
    std::ifstream file(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "saved body\n");
    // Present already: no request at all, so even an unreachable address answers true.
    EXPECT_TRUE(URLLoader::DownloadToFile("http://127.0.0.1:1/none", target, true));
    // With the skip flag false a request is made to port 1 on loopback, where no service answers,
    // so the call fails.
    EXPECT_FALSE(URLLoader::DownloadToFile("http://127.0.0.1:1/none", target, false));
    std::filesystem::remove_all(folder);
}

TEST(URLLoaderTest, RefusedOptionIsLoggedWithItsCallAndCode)
{
    LogCapture log;
    URLLoader loader;
    // The test expects libcurl to refuse a redirect count of -5, and the wrapper to log the failed
    // call's text and code.
    loader.SetMaxRedirects(-5);
    const auto lines =
        log.Starting("curl_easy_setopt(m_Data->m_Curl, CURLOPT_MAXREDIRS, redirects) returned error : ");
    ASSERT_EQ(lines.size(), 1u);
    // The refusal is logged as a code error in the URL wrapper's category.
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
                // The counter acts as a start barrier: each thread spins until all eight have
                // arrived, so the loaders are built and used at nearly the same moment.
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
    // All eight must get the address; a race in the one-time set-up would show as a failed or
    // wrong load.
    EXPECT_EQ(succeeded, 8);
}

// The service's own limits, seen by a raw client as a hostile caller would use it.
namespace
{
int ConnectTo(int port)
{
    // SOCK_CLOEXEC keeps this descriptor from surviving into programs started by exec.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        close(fd);
        return -1;
    }
    // A 10 s receive bound makes ReadAll return even if the service never closes.
    timeval bound{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    return fd;
}

// Everything the service sends until it closes (or the 10 s receive bound passes).
std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    // recv returns 0 when the peer closes and -1 when the receive bound passes; either ends the
    // loop.
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}
} // namespace

TEST(DiagnosticsServiceTest, ARequestBodyIsRefusedUnread)
{
    WebServiceProcess service;
    ASSERT_TRUE(service.IsRunning());
    // Both ways of announcing a body must be answered with 413 although no body bytes are ever
    // sent; a service that waited for them would stay silent until ReadAll's 10 s bound, and the
    // prefix check would fail.
    for (const char* header : {"Content-Length: 5", "Transfer-Encoding: chunked"})
    {
        SCOPED_TRACE(header);
        const int fd = ConnectTo(service.Port());
        ASSERT_GE(fd, 0);
        const std::string request = std::string("GET /ip.php HTTP/1.1\r\nHost: x\r\n") + header + "\r\n\r\n";
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        EXPECT_EQ(ReadAll(fd).rfind("HTTP/1.1 413", 0), 0u);
        close(fd);
    }
}

// The idle bound restarts with every byte; the lifetime does not.
TEST(DiagnosticsServiceTest, ACallerThatTricklesIsEndedAtTheConnectionsLifetime)
{
    // connection_s=2 gives each connection a total lifetime of 2 s.
    WebServiceProcess service({"connection_s=2"});
    ASSERT_TRUE(service.IsRunning());
    const int fd = ConnectTo(service.Port());
    ASSERT_GE(fd, 0);
    const auto start = Clock::now();
    // The header line is never finished, so the request stays incomplete for as long as bytes keep
    // arriving.
    const std::string head = "GET /ip.php HTTP/1.1\r\nX-Slow: ";
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    bool closed = false;
    while (!closed && SecondsSince(start) < 8)
    {
        // One byte about every 300 ms keeps restarting the idle bound.
        send(fd, "a", 1, MSG_NOSIGNAL);
        pollfd entry{fd, POLLIN, 0};
        char byte;
        // Readable plus a recv of 0 or less means the service closed or reset the connection; any
        // byte it sent instead is consumed and the loop goes on.
        closed = poll(&entry, 1, 300) > 0 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }
    const double held = SecondsSince(start);
    close(fd);
    EXPECT_TRUE(closed);
    // Under 5 s with a 2 s lifetime shows that the lifetime ended the connection, not the 8 s loop
    // limit.
    EXPECT_LT(held, 5.0);
    EXPECT_NE(service.Output().find("a connection held past 2 s was ended"), std::string::npos);
}

// A decoded line break in the address cannot forge a second line of the request log.
TEST(DiagnosticsServiceTest, TheRequestLogShowsControlBytesEscaped)
{
    WebServiceProcess service;
    ASSERT_TRUE(service.IsRunning());
    const int fd = ConnectTo(service.Port());
    ASSERT_GE(fd, 0);
    // %0A decodes to a line break inside the path; no such resource exists, so the log line ends
    // in 404.
    const std::string request = "GET /ip.php%0AFAKE%20LINE HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ReadAll(fd);
    close(fd);
    const std::string output = service.Output();
    // The decoded break must appear as the four characters \x0A and %20 as a space, all on one log
    // line.
    EXPECT_NE(output.find("GET /ip.php\\x0AFAKE LINE from 127.0.0.1: 404"), std::string::npos) << output;
    EXPECT_EQ(output.find("\nFAKE"), std::string::npos) << output;
}

/*
 * Sends one hook body and decides what the answer means. PostHookBody makes a single bounded POST
 * and keeps the status, the Retry-After header and the first 4,096 bytes of the body. JudgeAnswer
 * turns that answer into a verdict, calling ParseRetryAfter for a 429, and GetRetryPause gives the
 * back-off between tries. None of these functions keep state between calls.
 */
#include "HookDelivery.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "nrv/IOBuffer.h"
#include "nrv/URLLoader.h"

namespace
{
constexpr size_t c_KeptBodyBytes = 4096;
constexpr std::chrono::milliseconds c_DefaultRetryAfter{5000};

// A negative or NaN value gives the 5 s default. Other values are capped at c_MaxRetryAfter and
// rounded up to whole milliseconds: 1.2345 s gives 1,235 ms, and 7,200 s gives 3,600,000 ms.
std::chrono::milliseconds Bounded(double seconds)
{
    if (!(seconds >= 0))
        return c_DefaultRetryAfter;
    const double limit = static_cast<double>(c_MaxRetryAfter.count());
    return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(std::min(seconds, limit) * 1000)));
}

// Accepts a value only if, after trimming spaces, it starts with a digit and strtod consumes all
// of it. Example: " 30 " gives 30 and "1.5" gives 1.5, while "-1", ".5" and "30s" give none.
std::optional<double> ParseNumber(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front()))))
        return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size())
        return std::nullopt;
    return value;
}
} // namespace

std::chrono::milliseconds GetRetryPause(uint32_t failedTries)
{
    // failedTries is clamped to 1..4, so 0 gives 2 s just like 1, and any count from 4 up gives 16
    // s.
    const uint32_t shift = std::clamp<uint32_t>(failedTries, 1, 4) - 1;
    return std::chrono::milliseconds(2000 << shift);
}

DeliveryStep JudgeAnswer(const DeliveryAnswer& answer)
{
    // The order of checks matters: a missing answer and any 5xx are retried before the 2xx check.
    // Statuses below 200, redirects and the remaining 4xx codes fall through to e_Drop.
    if (!answer.m_Answered || answer.m_Status >= 500)
        return {DeliveryVerdict::e_Retry, {}};
    if (answer.m_Status >= 200 && answer.m_Status < 300)
        return {DeliveryVerdict::e_Sent, {}};
    // An HTTP date in Retry-After is measured against the wall clock at this moment.
    if (answer.m_Status == 429)
        return {DeliveryVerdict::e_Pause,
                ParseRetryAfter(answer.m_RetryAfter, answer.m_Body, std::time(nullptr))};
    if (answer.m_Status == 401 || answer.m_Status == 403 || answer.m_Status == 404)
        return {DeliveryVerdict::e_Disable, {}};
    return {DeliveryVerdict::e_Drop, {}};
}

std::chrono::milliseconds ParseRetryAfter(std::string_view header, std::string_view body, std::time_t now)
{
    if (const std::optional<double> seconds = ParseNumber(header))
        return Bounded(*seconds);
    if (!header.empty())
    {
        // An HTTP date: "Wed, 21 Oct 2015 07:28:00 GMT".
        std::tm when{};
        const std::string copy(header);
        // Only this exact format with a literal GMT is read. timegm treats the fields as UTC, and
        // a date already past gives 0 ms.
        if (const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &when); end != nullptr)
            return Bounded(std::max<double>(0, static_cast<double>(timegm(&when) - now)));
    }
    const size_t key = body.find("\"retry_after\"");
    if (key != std::string_view::npos)
    {
        // 13 is the length of the quoted key, so `rest` starts right after its closing quote.
        std::string_view rest = body.substr(key + 13);
        const size_t colon = rest.find(':');
        if (colon != std::string_view::npos)
        {
            rest = rest.substr(colon + 1);
            // The number runs to the next comma or brace, or to the end of the kept body when
            // neither follows.
            const size_t end = rest.find_first_of(",}");
            if (const std::optional<double> seconds = ParseNumber(rest.substr(0, end)))
                return Bounded(*seconds);
        }
    }
    return c_DefaultRetryAfter;
}

DeliveryAnswer PostHookBody(const std::string& url, const std::string& body, const DeliveryBounds& bounds,
                            const std::atomic<bool>* abort)
{
    DeliveryAnswer answer;
    nrv::URLLoader loader;
    loader.SetConnectTimeout(bounds.m_ConnectSeconds);
    loader.SetTimeout(bounds.m_TotalSeconds);
    loader.SetNoSignal();
    loader.SetUserAgent("Tovrin");
    loader.AddHeader("Accept", "application/json");
    loader.SetPostData(body, "application/json");
    loader.SetHeaderCallback(
        [&answer](nrv::IOBuffer& piece)
        {
            const size_t size = piece.GetSize();
            std::string_view line(reinterpret_cast<const char*>(piece.GetData()), size);
            constexpr std::string_view name = "retry-after:";
            // Header lines arrive one per call. A line is matched on its first 12 bytes, ignoring
            // case. Up to 64 bytes after the colon are kept, leading space and line end included;
            // ParseNumber and the loop after Load trim them.
            if (line.size() > name.size())
            {
                std::string lower(line.substr(0, name.size()));
                for (char& c : lower)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (lower == name)
                    answer.m_RetryAfter = std::string(line.substr(name.size(), 64));
            }
            return size;
        });
    // Only the start of the body is kept; a receiver that floods cannot fill the memory.
    loader.SetDataCallback(
        [&answer, abort](nrv::IOBuffer& piece)
        {
            const size_t size = piece.GetSize();
            // Once 4,096 bytes are kept, later pieces are still taken but not stored.
            if (answer.m_Body.size() < c_KeptBodyBytes)
                answer.m_Body.append(reinterpret_cast<const char*>(piece.GetData()),
                                     std::min(size, c_KeptBodyBytes - answer.m_Body.size()));
            // Once abort is set, the callback answers 0 instead of the piece's size.
            if (abort && abort->load())
                return size_t(0);
            return size;
        });
    std::atomic<bool> done{false};
    std::thread watcher;
    // The watcher starts only when an abort flag is given. It polls every 50 ms and exits once
    // Load has returned.
    if (abort)
        watcher = std::thread(
            [&]
            {
                while (!done.load() && !abort->load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (abort->load())
                    loader.SetAbort(true);
            });
    const bool loaded = loader.Load(url);
    // done must be set before the join, or a watcher whose abort never comes would poll forever.
    // The join also comes before the loader's state is read, since the watcher may still call
    // SetAbort on the loader.
    done = true;
    if (watcher.joinable())
        watcher.join();
    answer.m_Status = loader.GetResponseCode();
    // A failed Load, or a status of 0, both count as no answer.
    answer.m_Answered = loaded && answer.m_Status > 0;
    if (!answer.m_Answered)
    {
        // An abort is reported first, whatever result the loader gives.
        if (abort && abort->load())
            answer.m_Error = "given up at the launcher's end";
        else if (loader.GetResult() == nrv::e_URLHostNotResolved)
            answer.m_Error = "the host is not known";
        else if (loader.GetResult() == nrv::e_URLNoConnection)
            answer.m_Error = "no connection";
        else
            answer.m_Error = "no answer within " + std::to_string(bounds.m_TotalSeconds) + " s";
    }
    // Strips the line end that the header callback kept.
    while (!answer.m_RetryAfter.empty() &&
           (answer.m_RetryAfter.back() == '\r' || answer.m_RetryAfter.back() == '\n'))
        answer.m_RetryAfter.pop_back();
    return answer;
}

std::string DescribeAnswer(const DeliveryAnswer& answer)
{
    if (!answer.m_Answered)
        return answer.m_Error.empty() ? std::string("no answer") : answer.m_Error;
    return "answered " + std::to_string(answer.m_Status);
}

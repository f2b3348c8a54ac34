#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// What one request to a hook came back with.
struct DeliveryAnswer
{
    bool m_Answered = false;  // an HTTP answer arrived (any status)
    long m_Status = 0;        // its status
    std::string m_RetryAfter; // the Retry-After header, as sent
    std::string m_Body;       // the first bytes of its body
    std::string m_Error;      // why there was no answer: "no answer within 10 s", ...
};

// What to do with a message after an answer.
enum class DeliveryVerdict : int32_t
{
    e_Sent,
    e_Retry,   // a time-out, no connection or a 5xx answer: the same message again after a pause
    e_Pause,   // 429: the whole hook waits as long as the receiver asks
    e_Disable, // 401, 403, 404: the address is wrong or revoked; no more until the settings change
    e_Drop,    // another answer that a retry would not change (400, 413, a redirect)
};

struct DeliveryStep
{
    DeliveryVerdict m_Verdict = DeliveryVerdict::e_Sent;
    std::chrono::milliseconds m_Wait{0};
};

// Tries of one message, the first included; then it is given up.
inline constexpr uint32_t c_MaxDeliveryTries = 5;
// The pause after the n-th failed try (n from 1): 2, 4, 8, 16 s, so the second try comes within 30 s.
std::chrono::milliseconds GetRetryPause(uint32_t failedTries);
// The longest a hook pauses for one 429, whatever the receiver asks.
inline constexpr std::chrono::seconds c_MaxRetryAfter{3600};

// The verdict for an answer.
DeliveryStep JudgeAnswer(const DeliveryAnswer& answer);

// How long a 429 asks to wait: the Retry-After header (seconds or an HTTP date, against `now`), else
// Discord's `retry_after` (seconds, may have a fraction) in the JSON body; 5 s when neither says. Bounded
// by c_MaxRetryAfter.
std::chrono::milliseconds ParseRetryAfter(std::string_view header, std::string_view body, std::time_t now);

// Bounds of one request.
struct DeliveryBounds
{
    int32_t m_ConnectSeconds = 5;
    int32_t m_TotalSeconds = 10;
};

// POSTs the body (application/json) to the address, bounded; setting `abort` from another thread ends it
// within about a second.
DeliveryAnswer PostHookBody(const std::string& url, const std::string& body, const DeliveryBounds& bounds,
                            const std::atomic<bool>* abort = nullptr);

// A line for the log or `ctl notify-test` about an answer: "answered 204", "no answer: ...".
std::string DescribeAnswer(const DeliveryAnswer& answer);

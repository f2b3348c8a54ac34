#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// The Agones SDK server's REST interface on 127.0.0.1:<port>, spoken from a thread of its own: the supervisor
// only marks what is wanted and never waits. At most one request of each kind waits at a time, so a silent
// SDK server costs no memory; each request ends within c_RequestTimeout.
class AgonesClient
{
public:
    static constexpr std::chrono::milliseconds c_RequestTimeout{5000};
    // Ready is tried again after these growing pauses, for c_ReadyRetryFor in all; the SDK server may start
    // after the launcher.
    static constexpr std::chrono::minutes c_ReadyRetryFor{15};
    static std::chrono::milliseconds ReadyRetryPause(uint32_t failures);

    explicit AgonesClient(uint16_t port);
    // Delivers a shutdown still wanted (bounded by the request timeout), then ends the thread.
    ~AgonesClient();

    void WantReady();
    void CancelReady();
    void WantHealth();
    void WantPlayers(int32_t players);
    void WantShutdown();

    // One request: true on a 2xx answer; otherwise why not.
    static bool Send(uint16_t port, const char* method, const std::string& path, const std::string& body,
                     std::chrono::milliseconds timeout, std::string& why);

private:
    enum Kind
    {
        e_Ready,
        e_Health,
        e_Label,
        e_Shutdown,
        e_KindCount
    };
    void Run();
    // The next request due under the lock; false when none is due before `until`.
    bool TakeDue(Kind& kind, std::string& body, std::chrono::steady_clock::time_point& until);
    void Report(Kind kind, bool ok, const std::string& why);

    const uint16_t m_Port;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Stopping = false;
    bool m_Wanted[e_KindCount] = {};
    std::string m_LabelBody;
    std::chrono::steady_clock::time_point m_ReadyNextTry{};
    std::chrono::steady_clock::time_point m_ReadyFirstTry{};
    uint32_t m_ReadyFailures = 0;
    bool m_Failing[e_KindCount] = {}; // logged once until the next success
    bool m_ShutdownSent = false;
    std::thread m_Thread;
};

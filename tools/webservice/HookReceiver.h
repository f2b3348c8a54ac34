#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <microhttpd.h>

#include "Knobs.h"

namespace webservice
{

// A receiver of web hooks at /hooks/<name>: each POSTed body is stored, and the answer follows the knobs,
// so tests and the demo see real HTTP from a chat service's side.
struct HookConfig
{
    std::string m_Store;    // folder for the bodies; empty: none stored
    std::string m_Replies;  // hook_reply: "204", or a sequence "429,204" whose last answer repeats
    int m_RetryAfterS = 1;  // what a 429 asks for
    int m_SilentMs = 30000; // how long a silent answer holds the connection
    standin::Knobs m_Knobs{"WEBSERVICE_"}; // hook_reply_<name> overrides per hook
};
HookConfig LoadHookConfig(const standin::Knobs& knobs, int silentMs);

class HookReceiver
{
public:
    HookReceiver(const HookConfig& config, const std::atomic<bool>& stopping)
        : m_Config(config), m_Stopping(stopping)
    {
    }

    static bool IsHookPath(const char* url);
    // The whole MHD request callback for a hook path: headers, body pieces, then the answer.
    MHD_Result OnRequest(MHD_Connection* connection, const std::string& url, const std::string& method,
                         const char* uploadData, size_t* uploadSize, void** state);
    // The connection has gone: its half-read body goes too.
    void Forget(MHD_Connection* connection);

private:
    MHD_Result Answer(MHD_Connection* connection, const std::string& name, const std::string& body);
    std::string NextReply(const std::string& name, unsigned& number);
    void Store(const std::string& name, unsigned number, const std::string& reply, const std::string& body);

    const HookConfig& m_Config;
    const std::atomic<bool>& m_Stopping;
    std::mutex m_Mutex;
    std::map<MHD_Connection*, std::string> m_Bodies;
    std::map<MHD_Connection*, bool> m_TooLarge;
    std::map<std::string, unsigned> m_Counts; // requests per hook so far
};

} // namespace webservice

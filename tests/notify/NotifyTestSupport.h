#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JsonReader.h"
#include "WebServiceProcess.h"

namespace notifytest
{
// A file that cannot be opened reads as an empty string.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Polls every 20 ms and checks once more after the deadline, so a condition that turns true right
// at the end still counts.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 15000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// The stand-in web service as a hook receiver, with the bodies it stored.
class HookReceiverProcess
{
public:
    // m_Store is declared before m_Service, so the folder already exists when the service starts
    // with a hook_store knob that points at it.
    explicit HookReceiverProcess(std::vector<std::string> knobs = {})
        : m_Store(MakeStore()), m_Service(WithStore(std::move(knobs), m_Store))
    {
    }
    // Errors are ignored so that a cleanup failure does not end the test run.
    ~HookReceiverProcess()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Store, ignored);
    }
    bool IsRunning() const { return m_Service.IsRunning(); }
    // The address of a hook, with a token behind its name as a chat service's has.
    std::string HookUrl(const std::string& name, const std::string& token = "T0kenPart") const
    {
        return m_Service.Url() + "/hooks/" + name + "/" + token;
    }
    // "file reply" per request the hook got, in order.
    std::vector<std::pair<std::string, std::string>> Requests(const std::string& name) const
    {
        // Whitespace-separated pairs; each file name is joined to the store so it can be read
        // directly.
        std::vector<std::pair<std::string, std::string>> requests;
        std::istringstream lines(ReadFile(m_Store + "/" + name + ".log"));
        std::string file, reply;
        while (lines >> file >> reply)
            requests.emplace_back(m_Store + "/" + file, reply);
        return requests;
    }
    // The bodies the hook accepted (2xx), parsed.
    std::vector<JsonValue> Accepted(const std::string& name) const
    {
        // Only bodies with a 2xx reply that parse as JSON are kept; the rest are dropped silently.
        std::vector<JsonValue> bodies;
        for (const auto& [file, reply] : Requests(name))
            if (reply.starts_with("2"))
                if (auto parsed = JsonReader::Parse(ReadFile(file)))
                    bodies.push_back(std::move(*parsed));
        return bodies;
    }
    std::string Output() const { return m_Service.Output(); }
    const std::string& Store() const { return m_Store; }

private:
    static std::string MakeStore()
    {
        char pattern[] = "/tmp/tovrin-hooks-XXXXXX";
        // mkdtemp replaces the X's with a unique directory name and creates that directory.
        return mkdtemp(pattern);
    }
    static std::vector<std::string> WithStore(std::vector<std::string> knobs, const std::string& store)
    {
        knobs.push_back("hook_store=" + store);
        return knobs;
    }
    std::string m_Store;
    WebServiceProcess m_Service;
};

// The json bodies' event names, in order.
inline std::vector<std::string> EventNames(const std::vector<JsonValue>& bodies)
{
    std::vector<std::string> names;
    for (const JsonValue& body : bodies)
        names.push_back(body["event"].m_String);
    return names;
}
} // namespace notifytest

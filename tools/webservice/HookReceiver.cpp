/*
 * Receives web hook POSTs under /hooks/<name> through libmicrohttpd's request callback, which runs
 * once for the headers, once per body piece and once more with no data. Partial bodies and an
 * oversize flag are kept in per-connection maps under one mutex, and Forget drops them when a
 * connection ends early. Once the body is complete, Answer takes the hook's next configured reply,
 * stores the body and a log line if a store folder is set, prints one line, and then queues that
 * answer or holds the connection silent.
 */
#include "HookReceiver.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace webservice
{

namespace
{
// Bodies past this size are not kept; the request is still read to its end and then answered 413.
constexpr size_t c_MaxBody = 64 * 1024;
constexpr std::string_view c_Prefix = "/hooks/";

// The hook's name: the path's first part after /hooks/; what follows (a token) is never printed.
std::string HookName(const std::string& url)
{
    // Assumes url starts with the prefix, as IsHookPath checks; "/hooks/deploy/abc" gives
    // "deploy".
    const std::string rest = url.substr(c_Prefix.size());
    const std::string name = rest.substr(0, rest.find('/'));
    if (name.empty() || name.size() > 64)
        return {};
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            return {};
    return name;
}

// Splits on commas, then trims and lowercases each answer and drops empty ones, so " 429, ,204"
// gives 429 and 204; an empty list becomes a lone 204.
std::vector<std::string> SplitReplies(const std::string& text)
{
    std::vector<std::string> replies;
    size_t start = 0;
    while (start <= text.size())
    {
        const size_t comma = text.find(',', start);
        const std::string word = standin::Trim(text.substr(start, comma - start));
        if (!word.empty())
            replies.push_back(standin::ToLower(word));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (replies.empty())
        replies.push_back("204");
    return replies;
}

void PrintLine(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

MHD_Result Queue(MHD_Connection* connection, unsigned status, const std::string& body,
                 const std::vector<std::pair<std::string, std::string>>& headers = {})
{
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    for (const auto& [name, value] : headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}
} // namespace

HookConfig LoadHookConfig(const standin::Knobs& knobs, int silentMs)
{
    HookConfig config;
    config.m_Store = knobs.GetString("hook_store", "");
    config.m_Replies = knobs.GetString("hook_reply", "204");
    // Retry-After is held to 0..3600 seconds.
    config.m_RetryAfterS = static_cast<int>(std::clamp(knobs.GetInt("hook_retry_after", 1), 0LL, 3600LL));
    config.m_SilentMs = silentMs;
    config.m_Knobs = knobs;
    return config;
}

bool HookReceiver::IsHookPath(const char* url)
{
    return url != nullptr && std::strncmp(url, c_Prefix.data(), c_Prefix.size()) == 0;
}

MHD_Result HookReceiver::OnRequest(MHD_Connection* connection, const std::string& url,
                                   const std::string& method, const char* uploadData, size_t* uploadSize,
                                   void** state)
{
    static int s_HeadersSeen;
    // The first call carries only headers: the state is set to a fixed non-null address so later
    // calls can be told apart, and the body slots are reset.
    if (*state == nullptr)
    {
        *state = &s_HeadersSeen;
        if (method != "POST")
            return Queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "hooks take POST\n");
        std::lock_guard lock(m_Mutex);
        m_Bodies[connection].clear();
        m_TooLarge[connection] = false;
        return MHD_YES;
    }
    // Each piece must be marked consumed by zeroing the size; once the body is too large, later
    // pieces are dropped but the flag stays set.
    if (*uploadSize != 0)
    {
        std::lock_guard lock(m_Mutex);
        std::string& body = m_Bodies[connection];
        if (body.size() + *uploadSize > c_MaxBody)
            m_TooLarge[connection] = true;
        else
            body.append(uploadData, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    // A call with no data means the body is complete: it is taken out of the maps under the lock,
    // and the rest runs without holding it.
    std::string body;
    bool tooLarge = false;
    {
        std::lock_guard lock(m_Mutex);
        body = std::move(m_Bodies[connection]);
        tooLarge = m_TooLarge[connection];
        m_Bodies.erase(connection);
        m_TooLarge.erase(connection);
    }
    const std::string name = HookName(url);
    if (name.empty())
    {
        PrintLine("POST /hooks/? : 404 (no hook name)");
        return Queue(connection, MHD_HTTP_NOT_FOUND, "{\"message\":\"Unknown Webhook\",\"code\":10015}");
    }
    if (tooLarge)
    {
        PrintLine("POST /hooks/" + name + ": 413 (body too large)");
        return Queue(connection, MHD_HTTP_CONTENT_TOO_LARGE, "body too large\n");
    }
    return Answer(connection, name, body);
}

void HookReceiver::Forget(MHD_Connection* connection)
{
    std::lock_guard lock(m_Mutex);
    m_Bodies.erase(connection);
    m_TooLarge.erase(connection);
}

std::string HookReceiver::NextReply(const std::string& name, unsigned& number)
{
    // A hook_reply_<name> knob replaces the shared list for that hook only; the list is parsed
    // again on each request.
    const std::optional<std::string> own = m_Config.m_Knobs.Find("hook_reply_" + name);
    const std::vector<std::string> replies = SplitReplies(own.value_or(m_Config.m_Replies));
    std::lock_guard lock(m_Mutex);
    // Counts start at 1; with "429,204", request 1 gets 429 and every later one gets 204, since
    // the index stops at the last answer.
    number = ++m_Counts[name];
    return replies[std::min<size_t>(number - 1, replies.size() - 1)];
}

void HookReceiver::Store(const std::string& name, unsigned number, const std::string& reply,
                         const std::string& body)
{
    if (m_Config.m_Store.empty())
        return;
    char file[128];
    // Request 7 of hook deploy is stored as deploy-0007.json.
    std::snprintf(file, sizeof(file), "%s-%04u.json", name.c_str(), number);
    const std::string folder = m_Config.m_Store + "/";
    // Under another name first: a reader that polls never sees half a body.
    {
        std::ofstream out(folder + "." + file, std::ios::binary);
        out << body;
    }
    std::rename((folder + "." + file).c_str(), (folder + file).c_str());
    std::lock_guard lock(m_Mutex);
    // The append is made under the mutex so that lines from concurrent requests do not interleave.
    std::ofstream(folder + name + ".log", std::ios::app) << file << " " << reply << "\n";
}

MHD_Result HookReceiver::Answer(MHD_Connection* connection, const std::string& name, const std::string& body)
{
    unsigned number = 0;
    const std::string reply = NextReply(name, number);
    Store(name, number, reply, body);
    PrintLine("POST /hooks/" + name + ": " + reply + " (" + std::to_string(body.size()) + " bytes)");
    // A silent answer sends nothing: it waits out m_SilentMs in 50 ms steps, cut short on stop,
    // and MHD_NO makes libmicrohttpd close the connection.
    if (reply == "silent")
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_Config.m_SilentMs);
        while (!m_Stopping.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return MHD_NO;
    }
    // atoi turns a word such as "teapot" into 0, which lands in the 500 branch below.
    const unsigned status = static_cast<unsigned>(std::atoi(reply.c_str()));
    if (status == 429)
    {
        const std::string seconds = std::to_string(m_Config.m_RetryAfterS);
        return Queue(connection, status,
                     "{\"message\":\"You are being rate limited.\",\"retry_after\":" + seconds +
                         ",\"global\":false}",
                     {{"Retry-After", seconds}, {"Content-Type", "application/json"}});
    }
    if (status == 404)
        return Queue(connection, status, "{\"message\":\"Unknown Webhook\",\"code\":10015}",
                     {{"Content-Type", "application/json"}});
    if (status < 100 || status > 599)
        return Queue(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "unknown hook_reply\n");
    return Queue(connection, status, status == 204 ? std::string() : std::string("ok\n"));
}

} // namespace webservice

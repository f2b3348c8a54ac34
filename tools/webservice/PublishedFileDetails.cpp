#include "PublishedFileDetails.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include <microhttpd.h>

#include "SteamFiles.h"
#include "WebService.h"

namespace webservice
{
namespace
{
// A form of a few hundred ids is a few kilobytes.
constexpr size_t e_MaxFormBytes = 64 * 1024;

// URL-form decoding: '+' becomes a space and %HH becomes a byte, so "a%2Cb+c" gives "a,b c"; a '%'
// too near the end is kept as is.
std::string Decode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '+')
            out += ' ';
        else if (text[i] == '%' && i + 2 < text.size())
        {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        }
        else
            out += text[i];
    }
    return out;
}

// Splits at '&' and at the first '='; pieces with no '=' are skipped, and a repeated name keeps
// its last value.
std::map<std::string, std::string> ReadForm(const std::string& form)
{
    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start <= form.size())
    {
        size_t end = form.find('&', start);
        if (end == std::string::npos)
            end = form.size();
        const std::string pair = form.substr(start, end - start);
        const size_t equal = pair.find('=');
        if (equal != std::string::npos)
            fields[Decode(pair.substr(0, equal))] = Decode(pair.substr(equal + 1));
        start = end + 1;
    }
    return fields;
}

bool IsDigits(const std::string& text)
{
    // At most 20 digits, the length of the largest unsigned 64-bit number.
    return !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == std::string::npos;
}

void Wait(int ms, const std::atomic<bool>& stopping)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Checked every 20 ms so a stopping service is not held for the whole delay.
    while (!stopping && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

MHD_Result Queue(MHD_Connection* connection, unsigned status, const std::string& body)
{
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    MHD_add_response_header(response, "Content-Type", "application/json; charset=UTF-8");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}
} // namespace

void LoadWorkshopConfig(const standin::Knobs& knobs, WorkshopConfig& config)
{
    config.m_ItemsFile = knobs.GetString("workshop_items", "");
    config.m_DelayMs =
        static_cast<int>(std::min<long long>(std::max(0LL, knobs.GetInt("workshop_delay_ms", 0)), 600000));
    config.m_Error = standin::ToLower(knobs.GetString("workshop_error", ""));
}

bool IsWorkshopRequest(const char* url)
{
    return url != nullptr && (std::strcmp(url, "/ISteamRemoteStorage/GetPublishedFileDetails/v1/") == 0 ||
                              std::strcmp(url, "/ISteamRemoteStorage/GetPublishedFileDetails/v1") == 0);
}

std::string AnswerPublishedFileDetails(const WorkshopConfig& config, const std::string& form,
                                       unsigned& status)
{
    status = MHD_HTTP_OK;
    // The error knob is checked before the form is read, so each failure mode answers every
    // request the same way; "garbage" keeps status 200.
    if (config.m_Error == "http")
    {
        status = MHD_HTTP_INTERNAL_SERVER_ERROR;
        return "<html><body>Internal Server Error</body></html>";
    }
    if (config.m_Error == "garbage")
        return "<html><body>Steam is down for maintenance</body></html>";
    if (config.m_Error == "no_details")
        return "{\"response\":{\"result\":16}}";
    const std::map<std::string, std::string> fields = ReadForm(form);
    const auto count = fields.find("itemcount");
    // itemcount must have 1 to 4 digits, so at most 9999 ids are looked for.
    if (count == fields.end() || !IsDigits(count->second) || count->second.size() > 4)
    {
        status = MHD_HTTP_BAD_REQUEST;
        return "<html><body>Missing required parameter itemcount</body></html>";
    }
    const std::map<std::string, standin::WorkshopItem> items = standin::ReadWorkshopItems(config.m_ItemsFile);
    const int wanted = std::atoi(count->second.c_str());
    std::string list;
    int answered = 0;
    for (int i = 0; i < wanted; ++i)
    {
        // Ids are looked up by index 0..itemcount-1; a missing or non-numeric one is skipped and
        // not counted, so itemcount=2 with only publishedfileids[0]=5 gives resultcount 1.
        const auto field = fields.find("publishedfileids[" + std::to_string(i) + "]");
        if (field == fields.end() || !IsDigits(field->second))
            continue;
        const std::string& id = field->second;
        const auto item = items.find(id);
        // A comma goes before every entry after the first.
        list += answered++ == 0 ? "" : ",";
        if (item == items.end())
        {
            // Unknown ids still count toward resultcount.
            list += "{\"publishedfileid\":\"" + id + "\",\"result\":9}";
            continue;
        }
        const std::string updated = std::to_string(item->second.m_TimeUpdated);
        list +=
            "{\"publishedfileid\":\"" + id +
            "\",\"result\":1,\"creator\":\"76561197960287930\",\"creator_app_id\":517930,\"consumer_app_id\":"
            "517930,\"filename\":\"\",\"file_size\":\"64\",\"file_url\":\"\",\"hcontent_file\":\"" +
            item->second.m_ContentFile + "\",\"preview_url\":\"\",\"title\":\"Stand-in mod " + id +
            "\",\"description\":\"\",\"time_created\":1600000000,\"time_updated\":" + updated +
            ",\"visibility\":0,\"banned\":0,\"ban_reason\":\"\",\"subscriptions\":3,\"favorited\":0,"
            "\"lifetime_subscriptions\":3,\"lifetime_favorited\":0,\"views\":7,\"tags\":[]}";
    }
    return "{\"response\":{\"result\":1,\"resultcount\":" + std::to_string(answered) +
           ",\"publishedfiledetails\":[" + list + "]}}";
}

int ServeWorkshopRequest(const WorkshopConfig& config, const std::atomic<bool>& stopping,
                         MHD_Connection* connection, const char* method, const char* upload,
                         size_t* uploadSize, void** state)
{
    // First call: only POST is accepted, and the per-request state becomes a heap string that
    // gathers the form.
    if (*state == nullptr)
    {
        if (method == nullptr || std::strcmp(method, "POST") != 0)
            return Queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED,
                         "<html><body>Method Not Allowed</body></html>");
        *state = new std::string();
        return MHD_YES;
    }
    auto* form = static_cast<std::string*>(*state);
    if (*uploadSize != 0)
    {
        // A piece that would take the form past 64 KiB is dropped, but it is still marked consumed
        // so the upload goes on.
        if (form->size() + *uploadSize <= e_MaxFormBytes)
            form->append(upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    const std::string body = *form;
    // The state is freed and cleared before the delay and the answer.
    delete form;
    *state = nullptr;
    Wait(config.m_DelayMs, stopping);
    unsigned status = MHD_HTTP_OK;
    const std::string answer = AnswerPublishedFileDetails(config, body, status);
    // Only the first 200 characters of the form are logged.
    std::printf("POST GetPublishedFileDetails %s: %u\n", body.substr(0, 200).c_str(), status);
    std::fflush(stdout);
    return Queue(connection, status, answer);
}
int WebService::HandleWorkshopRequest(MHD_Connection* connection, const char* method, const char* upload,
                                      size_t* uploadSize, void** state)
{
    // Hands the request to the free function, along with this service's workshop settings and stop
    // flag.
    return ServeWorkshopRequest(m_Config.m_Workshop, m_Stopping, connection, method, upload, uploadSize,
                                state);
}
} // namespace webservice

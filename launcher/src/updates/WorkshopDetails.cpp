/*
 * Asks the Steam Web API for the published details of Workshop ids with one form POST, reads its
 * JSON into items, and compares them with the installed items. FetchPublishedFileDetails builds
 * the body, caps the answer's size and checks the HTTP status before handing the body to
 * ReadPublishedFileDetails. CompareMods then sorts the mod list's ids into unknown and outdated,
 * keeping the list's order. Failures come back as m_Ok false with a reason in m_Error, never as an
 * exception from the parser.
 */
#include "WorkshopDetails.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "nrv/IOBuffer.h"
#include "nrv/URLLoader.h"

namespace
{
// Far more than the details of every mod a server could load.
constexpr size_t e_MaxAnswerBytes = 4 << 20;

// Ids and times come as numbers or as texts of digits, depending on the field and the API's version.
std::optional<uint64_t> ReadNumber(const nlohmann::json& value)
{
    // Unsigned is tried first, so a value above the int64 range is kept; a negative integer gives
    // nothing.
    if (value.is_number_unsigned())
        return value.get<uint64_t>();
    if (value.is_number_integer())
    {
        const int64_t number = value.get<int64_t>();
        return number < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(number));
    }
    if (value.is_string())
        return ParseBuildNumber(value.get_ref<const std::string&>());
    return std::nullopt;
}

// A numeric field is turned into decimal text, so ids compare as strings with the mod list's
// entries.
std::string ReadText(const nlohmann::json& item, const char* key)
{
    const auto found = item.find(key);
    if (found == item.end())
        return std::string();
    if (found->is_string())
        return found->get<std::string>();
    if (const auto number = ReadNumber(*found))
        return std::to_string(*number);
    return std::string();
}
} // namespace

std::string BuildPublishedFileDetailsBody(const std::vector<std::string>& ids)
{
    // For example, ids {"11", "22"} give
    // "itemcount=2&publishedfileids[0]=11&publishedfileids[1]=22". The ids go in as they are;
    // MakeUpdateCheckTarget passes only integer entries.
    std::string body = "itemcount=" + std::to_string(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        body += "&publishedfileids[" + std::to_string(i) + "]=" + ids[i];
    return body;
}

PublishedDetails ReadPublishedFileDetails(std::string_view body)
{
    PublishedDetails details;
    // With exceptions off, bad JSON gives a discarded value instead of throwing.
    const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    if (answer.is_discarded() || !answer.is_object())
    {
        details.m_Error = "the Web API's answer is not JSON";
        return details;
    }
    const auto response = answer.find("response");
    if (response == answer.end() || !response->is_object())
    {
        details.m_Error = "the Web API's answer has no response";
        return details;
    }
    const auto list = response->find("publishedfiledetails");
    if (list == response->end() || !list->is_array())
    {
        details.m_Error = "the Web API's answer has no item details";
        return details;
    }
    for (const nlohmann::json& item : *list)
    {
        if (!item.is_object())
            continue;
        PublishedItem entry;
        entry.m_Id = ReadText(item, "publishedfileid");
        // Items whose id does not parse as a number are dropped.
        if (!ParseBuildNumber(entry.m_Id))
            continue;
        const auto result = item.find("result");
        const std::optional<uint64_t> code = result != item.end() ? ReadNumber(*result) : std::nullopt;
        // A missing or out-of-range result becomes 0, which CompareMods treats as unknown because
        // it accepts only 1.
        entry.m_Result = code && *code < 1000 ? static_cast<int32_t>(*code) : 0;
        const auto updated = item.find("time_updated");
        entry.m_TimeUpdated = updated != item.end() ? ReadNumber(*updated).value_or(0) : 0;
        entry.m_ContentFile = ReadText(item, "hcontent_file");
        details.m_Items.push_back(std::move(entry));
    }
    // The answer counts as good even when no item was usable; then every mod compares as unknown.
    details.m_Ok = true;
    return details;
}

ModComparison CompareMods(const std::vector<std::string>& ids,
                          const std::map<std::string, InstalledItem>& installed,
                          const PublishedDetails& details)
{
    ModComparison comparison;
    for (const std::string& id : ids)
    {
        const auto item = std::find_if(details.m_Items.begin(), details.m_Items.end(),
                                       [&](const PublishedItem& entry) { return entry.m_Id == id; });
        if (item == details.m_Items.end() || item->m_Result != 1)
        {
            comparison.m_Unknown.push_back(id);
            continue;
        }
        const auto have = installed.find(id);
        // A mod is outdated when it is not installed, when the API names a content file that
        // differs from the installed manifest, or when it was installed before the item's last
        // update.
        const bool outdated =
            have == installed.end() ||
            (!item->m_ContentFile.empty() && have->second.m_Manifest != item->m_ContentFile) ||
            have->second.m_TimeUpdated < item->m_TimeUpdated;
        if (outdated)
            comparison.m_Outdated.push_back(id);
    }
    return comparison;
}

PublishedDetails FetchPublishedFileDetails(const std::string& baseUrl, const std::vector<std::string>& ids,
                                           int32_t timeoutSeconds)
{
    PublishedDetails details;
    std::string url = baseUrl;
    // Trailing slashes are dropped before c_PublishedFileDetailsPath is appended to the base URL.
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    nrv::URLLoader loader;
    // Connecting may take at most 10 seconds of the whole timeout; with 20 seconds, connecting
    // gets 10.
    loader.SetConnectTimeout(std::min<int32_t>(timeoutSeconds, 10));
    loader.SetTimeout(timeoutSeconds);
    loader.SetNoSignal();
    loader.SetPostData(BuildPublishedFileDetailsBody(ids));
    std::string body;
    bool tooLong = false;
    loader.SetDataCallback(
        [&](nrv::IOBuffer& piece) -> size_t
        {
            const std::string_view bytes = piece.GetText();
            // Accepting fewer bytes than given ends the load with a failure; tooLong tells that
            // case apart below.
            if (body.size() + bytes.size() > e_MaxAnswerBytes)
            {
                tooLong = true;
                return 0;
            }
            body.append(bytes);
            return bytes.size();
        });
    if (!loader.Load(url + c_PublishedFileDetailsPath))
    {
        details.m_Error = tooLong ? std::string("the Web API's answer was too long")
                                  : "the Web API did not answer: " + std::string(loader.GetErrorText());
        return details;
    }
    const long status = loader.GetResponseCode();
    // Any status other than 200 counts as no answer, even when a body came with it.
    if (status != 200)
    {
        details.m_Error = "the Web API answered with HTTP status " + std::to_string(status);
        return details;
    }
    return ReadPublishedFileDetails(body);
}

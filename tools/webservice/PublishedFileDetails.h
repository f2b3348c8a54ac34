#pragma once

#include <atomic>
#include <string>

#include "Knobs.h"

struct MHD_Connection;

// The Steam Web API's ISteamRemoteStorage/GetPublishedFileDetails/v1 as the launcher's update check asks it:
// a form POST of "itemcount" and "publishedfileids[i]", answered from a file of items ("ID TIME_UPDATED
// HCONTENT_FILE" lines, read again on every request); an id not in the file is answered with result 9.
namespace webservice
{
struct WorkshopConfig
{
    std::string m_ItemsFile; // workshop_items
    int m_DelayMs = 0;       // workshop_delay_ms: before each answer
    std::string m_Error;     // workshop_error: "", "http" (status 500), "garbage" (not JSON), "no_details"
};
void LoadWorkshopConfig(const standin::Knobs& knobs, WorkshopConfig& config);

bool IsWorkshopRequest(const char* url);

// The answer body for a form body; false with a status when the request is refused.
std::string AnswerPublishedFileDetails(const WorkshopConfig& config, const std::string& form,
                                       unsigned& status);

// Called for every call of the daemon's handler on such a request: gathers the body, then answers.
int ServeWorkshopRequest(const WorkshopConfig& config, const std::atomic<bool>& stopping,
                         MHD_Connection* connection, const char* method, const char* upload,
                         size_t* uploadSize, void** state);
} // namespace webservice

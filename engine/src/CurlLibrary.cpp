/*
 * Loads libcurl at run time and hands out a table of its functions, so a missing library turns
 * into failure codes instead of a start-up link error. Load fills the table once. Curl keeps it in
 * a function-local static, so curl_global_init runs on the first call, before any handle is made
 * through the table.
 */
#include "CurlLibrary.h"

#include <dlfcn.h>

#include <mutex>

#include "nrv/Log.h"

namespace nrv
{

namespace
{

CURL* NoEasyInit()
{
    return nullptr;
}
void NoEasyReset(CURL*) {}
CURLcode NoEasySetopt(CURL*, CURLoption, ...)
{
    return CURLE_FAILED_INIT;
}
CURLcode NoEasyPerform(CURL*)
{
    return CURLE_FAILED_INIT;
}
CURLcode NoEasyGetinfo(CURL*, CURLINFO, ...)
{
    return CURLE_FAILED_INIT;
}
CURLcode NoEasyPause(CURL*, int)
{
    return CURLE_FAILED_INIT;
}
void NoEasyCleanup(CURL*) {}
curl_slist* NoSlistAppend(curl_slist*, const char*)
{
    return nullptr;
}
void NoSlistFreeAll(curl_slist*) {}

// True only when the symbol is found; function must start null, since an absent symbol leaves it
// unchanged.
template <typename Function> bool Find(void* library, const char* name, Function& function)
{
    if (void* symbol = dlsym(library, name))
        function = reinterpret_cast<Function>(symbol);
    return function != nullptr;
}

CurlLibrary Load()
{
    // The stub table returned on any failure, with the loaded flag false.
    CurlLibrary curl{false,          &NoEasyInit,  &NoEasyReset,   &NoEasySetopt,  &NoEasyPerform,
                     &NoEasyGetinfo, &NoEasyPause, &NoEasyCleanup, &NoSlistAppend, &NoSlistFreeAll};
    // Never unloaded: libcurl and OpenSSL keep state for the life of the process.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        NRV_LOG(e_DataError, e_URLWrapper, "libcurl cannot be loaded: %s", dlerror());
        return curl;
    }
    // Zeroed so each Find sees a missing symbol as null; a partly filled table is dropped in
    // favour of the stub one.
    CurlLibrary found{};
    CURLcode (*globalInit)(long) = nullptr;
    // The && chain stops at the first missing symbol.
    const bool complete = Find(library, "curl_global_init", globalInit) &&
                          Find(library, "curl_easy_init", found.m_EasyInit) &&
                          Find(library, "curl_easy_reset", found.m_EasyReset) &&
                          Find(library, "curl_easy_setopt", found.m_EasySetopt) &&
                          Find(library, "curl_easy_perform", found.m_EasyPerform) &&
                          Find(library, "curl_easy_getinfo", found.m_EasyGetinfo) &&
                          Find(library, "curl_easy_pause", found.m_EasyPause) &&
                          Find(library, "curl_easy_cleanup", found.m_EasyCleanup) &&
                          Find(library, "curl_slist_append", found.m_SlistAppend) &&
                          Find(library, "curl_slist_free_all", found.m_SlistFreeAll);
    if (!complete)
    {
        NRV_LOG(e_DataError, e_URLWrapper, "libcurl cannot be loaded: a function is missing");
        return curl;
    }
    // CURL_GLOBAL_ALL sets up all of libcurl's global parts, SSL included, before any easy handle
    // exists.
    globalInit(CURL_GLOBAL_ALL);
    found.m_Loaded = true;
    return found;
}

} // namespace

// libcurl's global set-up is not safe to race with the first handles of other threads.
const CurlLibrary& Curl()
{
    // Initialised once, on the first call; the language serialises that first initialisation, so
    // concurrent first callers wait for it.
    static const CurlLibrary s_Curl = Load();
    return s_Curl;
}

} // namespace nrv

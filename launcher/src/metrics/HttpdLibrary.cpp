/*
 * Loads libmicrohttpd at run time, once per process, and fills a table of its function pointers.
 * Httpd hands out that table only when every function was found, so callers may use any member
 * without a null check.
 */
#include "HttpdLibrary.h"

#include <dlfcn.h>

#include <mutex>

#include "nrv/Log.h"

namespace
{
template <typename Function> bool Find(void* library, const char* name, Function& function)
{
    if (void* symbol = dlsym(library, name))
        function = reinterpret_cast<Function>(symbol);
    // A missing symbol leaves the pointer null, which makes this false.
    return function != nullptr;
}

bool Load(HttpdLibrary& httpd)
{
    // Never unloaded: the daemon's threads may outlive any one user.
    void* library = dlopen("libmicrohttpd.so.12", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "libmicrohttpd cannot be loaded: %s", dlerror());
        return false;
    }
    // The chain stops at the first missing name; the table is then only partly filled, but it is
    // never handed out.
    const bool found = Find(library, "MHD_start_daemon", httpd.m_StartDaemon) &&
                       Find(library, "MHD_stop_daemon", httpd.m_StopDaemon) &&
                       Find(library, "MHD_get_daemon_info", httpd.m_GetDaemonInfo) &&
                       Find(library, "MHD_create_response_from_buffer", httpd.m_CreateResponseFromBuffer) &&
                       Find(library, "MHD_add_response_header", httpd.m_AddResponseHeader) &&
                       Find(library, "MHD_queue_response", httpd.m_QueueResponse) &&
                       Find(library, "MHD_destroy_response", httpd.m_DestroyResponse);
    if (!found)
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "libmicrohttpd lacks a function the metrics endpoint needs");
    return found;
}
} // namespace

const HttpdLibrary* Httpd()
{
    static HttpdLibrary s_Library;
    static bool s_Loaded = false;
    static std::once_flag s_Once;
    // call_once runs Load a single time even when threads race. A failure is not retried, so it is
    // logged just once.
    std::call_once(s_Once, [] { s_Loaded = Load(s_Library); });
    return s_Loaded ? &s_Library : nullptr;
}

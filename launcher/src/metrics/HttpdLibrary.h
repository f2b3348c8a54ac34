#pragma once

#include <microhttpd.h>

// libmicrohttpd, and the TLS library it pulls in, is loaded when the metrics endpoint is first opened rather
// than at program start: a launcher without `[Metrics] Listen` never maps them.
struct HttpdLibrary
{
    MHD_Daemon* (*m_StartDaemon)(unsigned int, uint16_t, MHD_AcceptPolicyCallback, void*,
                                 MHD_AccessHandlerCallback, void*, ...) = nullptr;
    void (*m_StopDaemon)(MHD_Daemon*) = nullptr;
    const MHD_DaemonInfo* (*m_GetDaemonInfo)(MHD_Daemon*, enum MHD_DaemonInfoType, ...) = nullptr;
    MHD_Response* (*m_CreateResponseFromBuffer)(size_t, void*, enum MHD_ResponseMemoryMode) = nullptr;
    MHD_Result (*m_AddResponseHeader)(MHD_Response*, const char*, const char*) = nullptr;
    MHD_Result (*m_QueueResponse)(MHD_Connection*, unsigned int, MHD_Response*) = nullptr;
    void (*m_DestroyResponse)(MHD_Response*) = nullptr;
};

// The library's functions, loaded once from any thread; null when it cannot be loaded (the log says why).
const HttpdLibrary* Httpd();

#pragma once

// The calls go through the table below; libcurl's type-checking macros would rename them.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

namespace nrv
{

// libcurl, and the TLS, Kerberos and LDAP libraries it pulls in, is loaded when the first URL loader is made
// rather than at program start: a launcher that makes no web request never maps them.
struct CurlLibrary
{
    bool m_Loaded = false;
    CURL* (*m_EasyInit)();
    void (*m_EasyReset)(CURL*);
    CURLcode (*m_EasySetopt)(CURL*, CURLoption, ...);
    CURLcode (*m_EasyPerform)(CURL*);
    CURLcode (*m_EasyGetinfo)(CURL*, CURLINFO, ...);
    CURLcode (*m_EasyPause)(CURL*, int);
    void (*m_EasyCleanup)(CURL*);
    curl_slist* (*m_SlistAppend)(curl_slist*, const char*);
    void (*m_SlistFreeAll)(curl_slist*);
};

// Loads libcurl and runs its global set-up once, from any thread. When it cannot be loaded (logged once), the
// table's functions fail: no handle is made and every call answers CURLE_FAILED_INIT.
const CurlLibrary& Curl();

} // namespace nrv

/*
 * Wraps a libcurl easy handle for HTTP requests, reaching libcurl through the function table that
 * Curl() returns. The constructor creates the handle and points the write, progress and
 * error-buffer options at this loader. Most setters pass a single option through NRV_CURL_SETOPT,
 * which logs any option libcurl refuses. Load applies the URL, header callback and header list,
 * performs the transfer, and keeps the mapped outcome in m_Result. The body collects in m_Body
 * unless a data callback takes the pieces. The handle, header list and error buffer belong to Data
 * and are released in the destructor.
 */
#include "nrv/URLLoader.h"

#include <cstring>

#include "nrv/Assert.h"
#include "nrv/IOBuffer.h"
#include "nrv/Log.h"
#include "nrv/Paths.h"

#include "CurlLibrary.h"

namespace nrv
{

struct URLLoader::Data
{
    // Stays null when the library is not loaded or init fails; Load then fails at once.
    CURL* m_Curl = nullptr;
    String m_Url;
    // Owned list of "Name: value" lines. It is handed to libcurl only inside Load and freed by
    // ClearPost or the destructor.
    curl_slist* m_Headers = nullptr;
    // libcurl writes its message for a failed transfer here, so the buffer must stay allocated for
    // as long as the handle exists.
    char* m_ErrorBuffer = nullptr;
    // Zero-terminated, so GetData can be read as a C string.
    IOBuffer m_Body;
};

namespace
{
constexpr size_t e_ErrorBufferSize = 256;
constexpr int32_t e_DownloadConnectTimeout = 15;

void LogSetoptError(CURLcode code, const char* text)
{
    if (code != CURLE_OK)
        NRV_LOG(e_CodeError, e_URLWrapper, "%s returned error : %d", text, static_cast<int>(code));
}

int CurlXferInfoCallback(void* loader, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A nonzero return makes libcurl abort the transfer, which Load then reports as
    // e_URLOtherError.
    return static_cast<URLLoader*>(loader)->IsAbortSet() ? 1 : 0;
}

URLLoadResult ResultOf(CURLcode code)
{
    switch (code)
    {
    case CURLE_OK:
        return e_URLSuccess;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return e_URLProxyNotResolved;
    case CURLE_COULDNT_RESOLVE_HOST:
        return e_URLHostNotResolved;
    case CURLE_COULDNT_CONNECT:
        return e_URLNoConnection;
    // Every other code, including an abort, is logged and reported as e_URLOtherError.
    default:
        NRV_LOG(e_CodeWarning, e_URLWrapper, "Unknown CURL warning occurred: %d", static_cast<int>(code));
        return e_URLOtherError;
    }
}
} // namespace

// Each setter names the libcurl call in its log line, so a failing option can be found in the log.
#define NRV_CURL_SETOPT(option, value, text)                                                                 \
    LogSetoptError(Curl().m_EasySetopt(m_Data->m_Curl, option, value), text)

URLLoader::URLLoader() : m_Data(std::make_unique<Data>())
{
    // Without the library, m_Curl and m_ErrorBuffer stay null.
    if (!Curl().m_Loaded)
        return; // said once in the log; every request fails
    m_Data->m_Curl = Curl().m_EasyInit();
    NRV_ASSERT(m_Data->m_Curl);
    if (!m_Data->m_Curl)
        return;
    // Resetting puts every option at libcurl's default before this loader's own settings are
    // applied.
    Curl().m_EasyReset(m_Data->m_Curl);
    m_Data->m_ErrorBuffer = new char[e_ErrorBufferSize]();
    m_Data->m_Body.SetZeroTerminated(true);
    NRV_CURL_SETOPT(CURLOPT_ERRORBUFFER, m_Data->m_ErrorBuffer,
                    "curl_easy_setopt(m_Data->m_Curl, CURLOPT_ERRORBUFFER, m_Data->m_ErrorBuffer)");
    NRV_CURL_SETOPT(CURLOPT_WRITEFUNCTION, &URLLoader::CurlWriteDataCallback,
                    "curl_easy_setopt(m_Data->m_Curl, CURLOPT_WRITEFUNCTION, CurlWriteDataCallback)");
    // libcurl passes this pointer back to the static callbacks, which cast it to the loader.
    NRV_CURL_SETOPT(CURLOPT_WRITEDATA, this, "curl_easy_setopt(m_Data->m_Curl, CURLOPT_WRITEDATA, this)");
    NRV_CURL_SETOPT(CURLOPT_XFERINFOFUNCTION, &CurlXferInfoCallback,
                    "curl_easy_setopt(m_Data->m_Curl, CURLOPT_XFERINFOFUNCTION, CurlXferInfoCallback)");
    NRV_CURL_SETOPT(CURLOPT_XFERINFODATA, this,
                    "curl_easy_setopt(m_Data->m_Curl, CURLOPT_XFERINFODATA, this)");
    // libcurl calls the progress function only with progress switched on; the abort flag needs it.
    Curl().m_EasySetopt(m_Data->m_Curl, CURLOPT_NOPROGRESS, 0L);
    // Loaders run on several threads: time-outs must not use signals.
    Curl().m_EasySetopt(m_Data->m_Curl, CURLOPT_NOSIGNAL, 1L);
}

URLLoader::~URLLoader()
{
    // The handle is cleaned up before the error buffer is freed, because libcurl may write to the
    // buffer until then.
    if (m_Data->m_Headers)
        Curl().m_SlistFreeAll(m_Data->m_Headers);
    if (m_Data->m_Curl)
        Curl().m_EasyCleanup(m_Data->m_Curl);
    delete[] m_Data->m_ErrorBuffer;
}

bool URLLoader::Load(const String& url)
{
    // Old body bytes and an old error message are dropped, so data and GetErrorText describe only
    // this request.
    m_Data->m_Body.Reset(false);
    if (m_Data->m_ErrorBuffer)
        m_Data->m_ErrorBuffer[0] = '\0';
    if (!m_Data->m_Curl)
    {
        m_Result = e_URLOtherError;
        return false;
    }
    // An empty url keeps the address set earlier with SetURL.
    if (!url.empty())
        NRV_CURL_SETOPT(CURLOPT_URL, url.c_str(),
                        "curl_easy_setopt(m_Data->m_Curl, CURLOPT_URL, url.c_str())");
    if (m_HeaderCallback)
    {
        NRV_CURL_SETOPT(CURLOPT_HEADERFUNCTION, &URLLoader::CurlHeaderDataCallback,
                        "curl_easy_setopt(m_Data->m_Curl, CURLOPT_HEADERFUNCTION, CurlHeaderDataCallback)");
        NRV_CURL_SETOPT(CURLOPT_WRITEHEADER, this,
                        "curl_easy_setopt(m_Data->m_Curl, CURLOPT_WRITEHEADER, this)");
    }
    if (m_Data->m_Headers)
        NRV_CURL_SETOPT(CURLOPT_HTTPHEADER, m_Data->m_Headers,
                        "curl_easy_setopt(m_Data->m_Curl, CURLOPT_HTTPHEADER, m_Data->m_Headers)");
    // An HTTP error status such as 404 still returns CURLE_OK; GetResponseCode tells it apart.
    const CURLcode code = Curl().m_EasyPerform(m_Data->m_Curl);
    m_Result = ResultOf(code);
    return code == CURLE_OK;
}

const char* URLLoader::GetData() const
{
    const uint8_t* data = m_Data->m_Body.GetData();
    // Callers always get a string, even before any body has arrived.
    return data ? reinterpret_cast<const char*>(data) : "";
}

size_t URLLoader::GetDataSize() const
{
    return static_cast<size_t>(m_Data->m_Body.GetSize());
}

long URLLoader::GetResponseCode()
{
    long responseCode = 0;
    // Returns 0 when there is no handle or the code cannot be read, which includes a request that
    // got no response.
    if (!m_Data->m_Curl)
        return 0;
    const CURLcode code = Curl().m_EasyGetinfo(m_Data->m_Curl, CURLINFO_RESPONSE_CODE, &responseCode);
    if (code != CURLE_OK)
    {
        LogSetoptError(code, "curl_easy_getinfo( m_Data->m_Curl, CURLINFO_RESPONSE_CODE, &responseCode )");
        return 0;
    }
    return responseCode;
}

String URLLoader::GetErrorText() const
{
    NRV_ASSERT(m_Data);
    NRV_ASSERT(m_Data->m_ErrorBuffer);
    // Without an error buffer, as when the library is not loaded, the text is empty.
    if (!m_Data || !m_Data->m_ErrorBuffer)
        return String();
    return String(m_Data->m_ErrorBuffer);
}

void URLLoader::SetConnectTimeout(int32_t seconds)
{
    NRV_CURL_SETOPT(CURLOPT_CONNECTTIMEOUT, static_cast<long>(seconds),
                    "curl_easy_setopt(m_Data->m_Curl, CURLOPT_CONNECTTIMEOUT, seconds)");
}

void URLLoader::SetTimeout(int32_t seconds)
{
    NRV_CURL_SETOPT(CURLOPT_TIMEOUT, static_cast<long>(seconds),
                    "curl_easy_setopt(m_Data->m_Curl, CURLOPT_TIMEOUT, seconds)");
}

void URLLoader::SetURL(const String& url)
{
    NRV_CURL_SETOPT(CURLOPT_URL, url.c_str(), "curl_easy_setopt(m_Data->m_Curl, CURLOPT_URL, url.c_str())");
}

void URLLoader::SetUserAgent(const String& userAgent)
{
    NRV_CURL_SETOPT(CURLOPT_USERAGENT, userAgent.c_str(),
                    "curl_easy_setopt(m_Data->m_Curl, CURLOPT_USERAGENT, userAgent.c_str())");
}

void URLLoader::SetProxy(const String& host, uint16_t port)
{
    NRV_CURL_SETOPT(CURLOPT_PROXY, host.c_str(),
                    "curl_easy_setopt(m_Data->m_Curl, CURLOPT_PROXY, host.c_str())");
    NRV_CURL_SETOPT(CURLOPT_PROXYPORT, static_cast<long>(port),
                    "curl_easy_setopt(m_Data->m_Curl, CURLOPT_PROXYPORT, port)");
}

void URLLoader::SetFollowLocation()
{
    NRV_CURL_SETOPT(CURLOPT_FOLLOWLOCATION, 1L,
                    "curl_easy_setopt(m_Data->m_Curl, CURLOPT_FOLLOWLOCATION, 1)");
}

void URLLoader::SetMaxRedirects(int32_t redirects)
{
    NRV_CURL_SETOPT(CURLOPT_MAXREDIRS, static_cast<long>(redirects),
                    "curl_easy_setopt(m_Data->m_Curl, CURLOPT_MAXREDIRS, redirects)");
}

void URLLoader::SetLowSpeedLimit(int32_t bytesPerSec)
{
    NRV_CURL_SETOPT(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(bytesPerSec),
                    "curl_easy_setopt(m_Data->m_Curl, CURLOPT_LOW_SPEED_LIMIT, bytesPerSec)");
}

void URLLoader::SetLowSpeedTime(int32_t seconds)
{
    NRV_CURL_SETOPT(CURLOPT_LOW_SPEED_TIME, static_cast<long>(seconds),
                    "curl_easy_setopt(m_Data->m_Curl, CURLOPT_LOW_SPEED_TIME, seconds)");
}

void URLLoader::SetMaxReceiveSpeed(int64_t bytesPerSec)
{
    Curl().m_EasySetopt(m_Data->m_Curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(bytesPerSec));
}

void URLLoader::SetVerifyPeer(bool verify)
{
    NRV_CURL_SETOPT(CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L,
                    "curl_easy_setopt(m_Data->m_Curl, CURLOPT_SSL_VERIFYPEER, verify)");
}

void URLLoader::RestrictToHTTP()
{
    // The numeric option is deprecated in current libcurl; the text form does the same.
    NRV_CURL_SETOPT(CURLOPT_PROTOCOLS_STR, "http",
                    "curl_easy_setopt(m_Data->m_Curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP)");
}

void URLLoader::SetNoProgress()
{
    NRV_CURL_SETOPT(CURLOPT_NOPROGRESS, 1L, "curl_easy_setopt(m_Data->m_Curl, CURLOPT_NOPROGRESS, 1)");
}

void URLLoader::SetNoSignal()
{
    NRV_CURL_SETOPT(CURLOPT_NOSIGNAL, 1L, "curl_easy_setopt( m_Data->m_Curl, CURLOPT_NOSIGNAL, 1)");
}

void URLLoader::AddHeader(const String& name, const String& value)
{
    const String line = name + ": " + value;
    // When the append fails libcurl returns null and the old list stays in place, so no header
    // already added is lost.
    if (curl_slist* list = Curl().m_SlistAppend(m_Data->m_Headers, line.c_str()))
        m_Data->m_Headers = list;
}

void URLLoader::SetPostData(const String& data)
{
    SetPostData(data, "application/x-www-form-urlencoded");
}

void URLLoader::SetPostData(const String& data, const String& contentType)
{
    // Each call adds both headers again, since they are only freed by ClearPost.
    AddHeader("Content-Type", contentType);
    AddHeader("Content-Length", String(std::to_string(data.size())));
    NRV_CURL_SETOPT(CURLOPT_POST, 1L, "curl_easy_setopt(m_Data->m_Curl, CURLOPT_POST, 1)");
    // COPYPOSTFIELDS makes libcurl keep its own copy, so data need not outlive this call.
    NRV_CURL_SETOPT(CURLOPT_COPYPOSTFIELDS, data.c_str(),
                    "curl_easy_setopt(m_Data->m_Curl, CURLOPT_COPYPOSTFIELDS, data.c_str())");
}

void URLLoader::ClearPost()
{
    // Resuming first leaves the handle unpaused for the next request. The header callback is kept;
    // only the data callback is dropped.
    Resume();
    m_DataCallback = nullptr;
    if (m_Data->m_Headers)
        Curl().m_SlistFreeAll(m_Data->m_Headers);
    m_Data->m_Headers = nullptr;
    NRV_CURL_SETOPT(CURLOPT_POST, 0L, "curl_easy_setopt(m_Data->m_Curl, CURLOPT_POST, 0)");
    // libcurl would otherwise keep a pointer to the list just freed.
    NRV_CURL_SETOPT(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr),
                    "curl_easy_setopt(m_Data->m_Curl, CURLOPT_HTTPHEADER, NULL)");
}

void URLLoader::Pause()
{
    // CURLPAUSE_ALL pauses both receiving and sending.
    LogSetoptError(Curl().m_EasyPause(m_Data->m_Curl, CURLPAUSE_ALL),
                   "curl_easy_pause(m_Data->m_Curl, CURLPAUSE_ALL)");
}

void URLLoader::Resume()
{
    LogSetoptError(Curl().m_EasyPause(m_Data->m_Curl, CURLPAUSE_CONT),
                   "curl_easy_pause(m_Data->m_Curl, CURLPAUSE_CONT)");
}

void URLLoader::SetDataCallback(Callback callback)
{
    m_DataCallback = std::move(callback);
}

void URLLoader::SetHeaderCallback(Callback callback)
{
    m_HeaderCallback = std::move(callback);
    // The header function is installed at once; Load installs it again each time a header callback
    // is set.
    NRV_CURL_SETOPT(CURLOPT_HEADERFUNCTION, &URLLoader::CurlHeaderDataCallback,
                    "curl_easy_setopt(m_Data->m_Curl, CURLOPT_HEADERFUNCTION, CurlHeaderDataCallback)");
    NRV_CURL_SETOPT(CURLOPT_WRITEHEADER, this, "curl_easy_setopt(m_Data->m_Curl, CURLOPT_WRITEHEADER, this)");
}

size_t URLLoader::HandPiece(const Callback& callback, char* data, size_t bytes)
{
    IOBuffer piece;
    piece.AttachShared(data, bytes);
    // The callback's return value goes straight back to libcurl, which aborts the transfer unless
    // it equals the bytes handed over.
    return callback(piece);
}

size_t URLLoader::CurlWriteDataCallback(char* data, size_t size, size_t count, void* loader)
{
    auto* self = static_cast<URLLoader*>(loader);
    // libcurl hands over size * count bytes at a time.
    const size_t bytes = size * count;
    // A data callback takes precedence, and m_Body then stays empty.
    if (self->m_DataCallback)
        return HandPiece(self->m_DataCallback, data, bytes);
    // A short write (out of memory) makes libcurl abort the transfer.
    return self->m_Data->m_Body.Write(data, bytes);
}

size_t URLLoader::CurlHeaderDataCallback(char* data, size_t size, size_t count, void* loader)
{
    auto* self = static_cast<URLLoader*>(loader);
    const size_t bytes = size * count;
    if (self->m_HeaderCallback)
        return HandPiece(self->m_HeaderCallback, data, bytes);
    // Without a callback, headers are accepted and discarded so the transfer goes on.
    return bytes;
}

bool URLLoader::DownloadToFile(const String& url, const String& path, bool skipIfPresent)
{
    // Any existing file counts as present, whatever its contents.
    if (skipIfPresent && FileExists(path))
        return true;
    // A fresh loader keeps this download's settings apart from any other loader.
    URLLoader loader;
    loader.SetConnectTimeout(e_DownloadConnectTimeout);
    // A download may take long, but one that has stalled for a minute is given up.
    loader.SetLowSpeedLimit(1);
    // A transfer below 1 byte per second for 60 seconds is aborted.
    loader.SetLowSpeedTime(60);
    // Only status 200 counts; the whole body is held in memory before the file is written.
    if (!loader.Load(url) || loader.GetResponseCode() != 200)
        return false;
    return WriteWholeFile(path, loader.GetData(), loader.GetDataSize());
}

} // namespace nrv

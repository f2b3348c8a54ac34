#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "nrv/String.h"

namespace nrv
{

class IOBuffer;

// The outcome of the last request.
enum URLLoadResult : int32_t
{
    e_URLNotLoaded = 0,
    e_URLSuccess = 1,
    e_URLProxyNotResolved = 2,
    e_URLHostNotResolved = 3,
    e_URLNoConnection = 4,
    e_URLOtherError = 5,
};

// A blocking HTTP client: one libcurl easy handle, requests on the calling thread, the body kept in memory.
// A loader belongs to one thread; loaders on different threads may run at the same time.
class URLLoader
{
public:
    // Given each received piece (body or header line) in a buffer positioned at its start; the count of bytes
    // it answers goes back to libcurl, and anything but the piece's size aborts the transfer.
    using Callback = std::function<size_t(IOBuffer& piece)>;

    URLLoader();
    ~URLLoader();
    URLLoader(const URLLoader&) = delete;
    URLLoader& operator=(const URLLoader&) = delete;

    // Empties the body, runs the request (an empty URL reuses the one set before) and answers whether libcurl
    // completed it. The HTTP status is not looked at: a 404 page is a successful load.
    bool Load(const String& url);
    // The body of the last request as zero-terminated text ("" when there is none).
    const char* GetData() const;
    size_t GetDataSize() const;
    // The HTTP status of the last request; 0 when nothing was received.
    long GetResponseCode();
    URLLoadResult GetResult() const { return m_Result; }
    String GetErrorText() const;

    void SetConnectTimeout(int32_t seconds);
    // Bounds the whole request, connection included.
    void SetTimeout(int32_t seconds);
    void SetURL(const String& url);
    void SetUserAgent(const String& userAgent);
    void SetProxy(const String& host, uint16_t port);
    void SetFollowLocation();
    void SetMaxRedirects(int32_t redirects);
    void SetLowSpeedLimit(int32_t bytesPerSec);
    void SetLowSpeedTime(int32_t seconds);
    void SetMaxReceiveSpeed(int64_t bytesPerSec);
    void SetVerifyPeer(bool verify);
    void RestrictToHTTP();
    void SetNoProgress();
    void SetNoSignal();
    void AddHeader(const String& name, const String& value);
    void SetPostData(const String& data);
    // The body with its own type (a form's is the default); the text ends at its first zero byte.
    void SetPostData(const String& data, const String& contentType);
    void ClearPost();
    void Pause();
    void Resume();
    void SetDataCallback(Callback callback);
    void SetHeaderCallback(Callback callback);
    // When set, the transfer in progress (on any thread) aborts at its next progress call.
    void SetAbort(bool abort) { m_Abort = abort; }
    bool IsAbortSet() const { return m_Abort; }

    // Saves the body of a 200 answer to the path with the safe save; with skipIfPresent an existing file
    // answers true at once.
    static bool DownloadToFile(const String& url, const String& path, bool skipIfPresent);

    struct Data;

private:
    static size_t CurlWriteDataCallback(char* data, size_t size, size_t count, void* loader);
    static size_t CurlHeaderDataCallback(char* data, size_t size, size_t count, void* loader);
    static size_t HandPiece(const Callback& callback, char* data, size_t bytes);

    std::unique_ptr<Data> m_Data;
    Callback m_DataCallback;
    Callback m_HeaderCallback;
    std::atomic<bool> m_Abort{false};
    URLLoadResult m_Result = e_URLNotLoaded;
};

} // namespace nrv

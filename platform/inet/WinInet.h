#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <utility>

// The five Internet functions the image transfers use, over libcurl. A session carries the
// agent name, the time-outs and the event pump; a request is one GET whose final response's
// headers have arrived, and whose body is read from it in the caller's rhythm.

struct InternetHandle;                 // a session or a request; opaque
using HINTERNET = InternetHandle*;

inline constexpr std::uint32_t INTERNET_OPEN_TYPE_PRECONFIG = 0;       // the environment's proxy
inline constexpr std::uint32_t INTERNET_FLAG_RELOAD = 0x80000000u;      // never from a cache
inline constexpr std::uint32_t HTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr std::uint32_t HTTP_QUERY_RAW_HEADERS_CRLF = 22;

// Options for InternetSetOptionW, in milliseconds.
inline constexpr std::uint32_t INTERNET_OPTION_CONNECT_TIMEOUT = 2;
inline constexpr std::uint32_t INTERNET_OPTION_RECEIVE_TIMEOUT = 6;
inline constexpr std::uint32_t kDefaultConnectTimeoutMs = 30000;
inline constexpr std::uint32_t kDefaultReceiveTimeoutMs = 60000;

// Why the last call on this thread failed.
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr std::uint32_t ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr std::uint32_t ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr std::uint32_t ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr std::uint32_t ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr std::uint32_t ERROR_INTERNET_OPERATION_CANCELLED = 12017;
inline constexpr std::uint32_t ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr std::uint32_t ERROR_INTERNET_CONNECTION_RESET = 12031;
inline constexpr std::uint32_t ERROR_INTERNET_INVALID_CA = 12045;
inline constexpr std::uint32_t ERROR_HTTP_HEADER_NOT_FOUND = 12150;
inline constexpr std::uint32_t ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr std::uint32_t ERROR_HTTP_REDIRECT_FAILED = 12156;
inline constexpr std::uint32_t ERROR_INTERNET_SECURE_FAILURE = 12175;

// Opens a session; access type INTERNET_OPEN_TYPE_PRECONFIG, no proxy name or bypass, no flags.
HINTERNET InternetOpenW(const QString& agent, std::uint32_t accessType, const QString& proxyName,
                        const QString& proxyBypass, std::uint32_t flags);

// Sends a GET for the URL (http or https, HTTP/1.1) and returns once the final response's
// headers have arrived; nullptr when that cannot be done. No extra headers. A redirect (301, 302,
// 303, 307, 308 with a Location) is followed as soon as its headers are in, on a new connection,
// at most 20 times and never back to a URL already visited; each hop has the session's agent,
// time-outs, pump and cancel test. https is verified against the system's certificate store.
HINTERNET InternetOpenUrlW(HINTERNET session, const QString& url, const QString& headers,
                           std::uint32_t headersLength, std::uint32_t flags, std::uintptr_t context);

// Copies one piece of the final response's headers as UTF-16 text with a terminating zero.
// *bufferLength is in bytes: on success it becomes the bytes copied without the zero; when the
// buffer is too small the call fails with ERROR_INSUFFICIENT_BUFFER and it holds the bytes needed.
bool HttpQueryInfoW(HINTERNET request, std::uint32_t infoLevel, void* buffer,
                    std::uint32_t* bufferLength, std::uint32_t* index);

// The next bytes of the body; *bytesRead = 0 with success means the body is complete. Fails on
// a reset, a body shorter than its Content-Length, a receive time-out or a cancel.
bool InternetReadFile(HINTERNET request, void* buffer, std::uint32_t bytesToRead,
                      std::uint32_t* bytesRead);

// How many bytes of the body the request holds already: reading that many never waits on the
// network. Never waits itself; 0 when the next read has to.
bool InternetQueryBytesHeld(HINTERNET request, std::uint32_t* bytesHeld);

// Closes a request or a session; false for nullptr. A request keeps its own copy of the
// session's settings, so the two may be closed in either order.
bool InternetCloseHandle(HINTERNET handle);

// Time-outs of a session (applied to the requests opened afterwards) or of a request.
bool InternetSetOptionW(HINTERNET handle, std::uint32_t option, std::uint32_t milliseconds);

// Called at least every 10 ms while a call of this session waits on the network.
bool InternetSetEventPump(HINTERNET session, std::function<void()> pump);

// Asked while a call of this session waits; when it answers true the call gives up
// with ERROR_INTERNET_OPERATION_CANCELLED.
bool InternetSetCancelTest(HINTERNET session, std::function<bool()> cancelled);

// The failure of the last call on this thread: one of the codes above, and libcurl's words.
std::uint32_t InternetGetLastError();
QString InternetGetLastErrorText();

// Owns one handle and closes it once; move-only.
class InternetHandleOwner final {
public:
    InternetHandleOwner() = default;
    explicit InternetHandleOwner(HINTERNET handle) : handle_(handle) {}
    ~InternetHandleOwner() { reset(); }
    InternetHandleOwner(const InternetHandleOwner&) = delete;
    InternetHandleOwner& operator=(const InternetHandleOwner&) = delete;
    InternetHandleOwner(InternetHandleOwner&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)) {}
    InternetHandleOwner& operator=(InternetHandleOwner&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }

    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset()
    {
        if (handle_)
            InternetCloseHandle(std::exchange(handle_, nullptr));
    }

private:
    HINTERNET handle_ = nullptr;
};

/*
 * Ties each kind of libcurl handle to the lifetime of a C++ object. One class template does the
 * owning, and its second parameter is the release function, so the aliases at the end are distinct
 * types even where handle types coincide. Ownership comes in through the constructor, reset() or a
 * move, and leaves through release() or a move.
 */
#pragma once

#include <curl/curl.h>

#include <utility>

// Move-only owners of libcurl handles: each frees its handle once, and a moved-from owner holds none.
template <typename Handle, void (*Release)(Handle*)>
class CurlHolder final {
public:
    CurlHolder() = default;
    explicit CurlHolder(Handle* handle) : handle_(handle) {}
    ~CurlHolder() { reset(); }
    CurlHolder(const CurlHolder&) = delete;
    CurlHolder& operator=(const CurlHolder&) = delete;
    CurlHolder(CurlHolder&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    CurlHolder& operator=(CurlHolder&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }

    Handle* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    // The caller must free the handle from here on; the holder forgets it without calling Release.
    Handle* release() { return std::exchange(handle_, nullptr); }
    // The old handle is freed before the new one is stored, so the argument must not be the handle
    // already held.
    void reset(Handle* handle = nullptr)
    {
        if (handle_)
            Release(handle_);
        handle_ = handle;
    }

private:
    Handle* handle_ = nullptr;
};

namespace curl_release {
inline void easy(CURL* handle) { curl_easy_cleanup(handle); }
// The wrapper drops the status code curl_multi_cleanup() returns, since Release must be a function
// returning void.
inline void multi(CURLM* handle) { curl_multi_cleanup(handle); }
inline void share(CURLSH* handle) { curl_share_cleanup(handle); }
inline void list(curl_slist* list) { curl_slist_free_all(list); }
inline void url(CURLU* handle) { curl_url_cleanup(handle); }
inline void text(char* text) { curl_free(text); }
} // namespace curl_release

using EasyHandle = CurlHolder<CURL, curl_release::easy>;
using MultiHandle = CurlHolder<CURLM, curl_release::multi>;
using ShareHandle = CurlHolder<CURLSH, curl_release::share>;
using HeaderList = CurlHolder<curl_slist, curl_release::list>;
using UrlHandle = CurlHolder<CURLU, curl_release::url>;
using CurlText = CurlHolder<char, curl_release::text>;

// Initialises libcurl once per process, before the first handle; every later call returns that first result.
CURLcode CurlGlobalInit();

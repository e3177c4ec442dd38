// libcurl is opened on first use rather than at start-up: it and the thirty libraries it pulls
// in would cost the program's start a good part of its time and memory. These definitions stand
// in for libcurl's own and forward to it; when it cannot be opened, every call fails plainly.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstring>

// libcurl's own prototypes put an enum before the "..."; it is passed as an int either way.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

namespace {

// Opened once, on the first call that needs it, and a failure is remembered as null for the rest
// of the process. The handle is never closed, so resolved pointers stay valid. RTLD_NOW binds the
// symbols here, so an unresolved function fails the open and not a later call.
void* library()
{
    static void* const handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <typename Function>
Function resolve(const char* name)
{
    Function function = nullptr;
    if (void* lib = library()) {
        void* symbol = dlsym(lib, name);
        static_assert(sizeof symbol == sizeof function);
        // Copies the bits because C++ does not guarantee a cast from an object pointer to a
        // function pointer.
        std::memcpy(&function, &symbol, sizeof function);
    }
    return function;
}

#define SNAPCOMBER_REAL(name) static const auto real = resolve<decltype(&name)>(#name)

const char* const kNotLoaded = "libcurl could not be loaded";

using AnyFunction = void (*)();

} // namespace

extern "C" {

CURLcode curl_global_init(long flags)
{
    SNAPCOMBER_REAL(curl_global_init);
    return real ? real(flags) : CURLE_FAILED_INIT;
}

void curl_free(void* p)
{
    // Without the library there is nothing to free, so doing nothing is enough.
    SNAPCOMBER_REAL(curl_free);
    if (real)
        real(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* data)
{
    SNAPCOMBER_REAL(curl_slist_append);
    // Null is libcurl's own sign of failure here; the list passed in is left as it was and still
    // belongs to the caller.
    return real ? real(list, data) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    SNAPCOMBER_REAL(curl_slist_free_all);
    if (real)
        real(list);
}

CURL* curl_easy_init(void)
{
    SNAPCOMBER_REAL(curl_easy_init);
    return real ? real() : nullptr;
}

// Each option's one argument is read by the type its number stands for, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...)
{
    SNAPCOMBER_REAL(curl_easy_setopt);
    if (!real)
        return CURLE_FAILED_INIT;
    // A variadic call cannot be passed on as it is, so the argument is read and handed over again.
    // The tests must run in ascending order, since each relies on the lower ranges being ruled
    // out: CURLOPT_URL, 10002, is past the longs and below the functions, so it is read as a
    // pointer. Callers must pass a real long for number options, such as 1L, because va_arg reads
    // that type.
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = real(curl, option, va_arg(arguments, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        result = real(curl, option, va_arg(arguments, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        result = real(curl, option, va_arg(arguments, AnyFunction));
    else if (option < CURLOPTTYPE_BLOB)
        result = real(curl, option, va_arg(arguments, curl_off_t));
    else
        result = real(curl, option, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...)
{
    SNAPCOMBER_REAL(curl_easy_getinfo);
    if (!real)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    // libcurl's info calls take a pointer to where the result goes, so one pointer read serves
    // whatever the result type is.
    const CURLcode result = real(curl, info, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

void curl_easy_cleanup(CURL* curl)
{
    SNAPCOMBER_REAL(curl_easy_cleanup);
    if (real)
        real(curl);
}

CURLcode curl_easy_pause(CURL* handle, int bitmask)
{
    SNAPCOMBER_REAL(curl_easy_pause);
    return real ? real(handle, bitmask) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code)
{
    SNAPCOMBER_REAL(curl_easy_strerror);
    // The fallback text is a constant, so callers treat it like libcurl's own strings and do not
    // free it.
    return real ? real(code) : kNotLoaded;
}

CURLM* curl_multi_init(void)
{
    SNAPCOMBER_REAL(curl_multi_init);
    return real ? real() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl)
{
    SNAPCOMBER_REAL(curl_multi_add_handle);
    return real ? real(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl)
{
    SNAPCOMBER_REAL(curl_multi_remove_handle);
    return real ? real(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running)
{
    SNAPCOMBER_REAL(curl_multi_perform);
    // On the fallback path the running count is not written, so callers must look at the code
    // before using it.
    return real ? real(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeoutMs, int* ret)
{
    SNAPCOMBER_REAL(curl_multi_poll);
    // The fallback returns at once without waiting for timeoutMs, so a loop that ignores the code
    // would spin.
    return real ? real(multi, extra, count, timeoutMs, ret) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued)
{
    SNAPCOMBER_REAL(curl_multi_info_read);
    // Null also means an empty queue, so a missing library looks like no finished transfers;
    // queued is not written then.
    return real ? real(multi, queued) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi)
{
    SNAPCOMBER_REAL(curl_multi_cleanup);
    return real ? real(multi) : CURLM_INTERNAL_ERROR;
}

const char* curl_multi_strerror(CURLMcode code)
{
    SNAPCOMBER_REAL(curl_multi_strerror);
    return real ? real(code) : kNotLoaded;
}

CURLU* curl_url(void)
{
    SNAPCOMBER_REAL(curl_url);
    return real ? real() : nullptr;
}

void curl_url_cleanup(CURLU* handle)
{
    SNAPCOMBER_REAL(curl_url_cleanup);
    if (real)
        real(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags)
{
    SNAPCOMBER_REAL(curl_url_get);
    // The fallback leaves the part pointer unwritten, so it may be used or freed only after a
    // success code.
    return real ? real(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags)
{
    SNAPCOMBER_REAL(curl_url_set);
    return real ? real(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code)
{
    SNAPCOMBER_REAL(curl_url_strerror);
    return real ? real(code) : kNotLoaded;
}

} // extern "C"

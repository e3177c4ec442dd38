#include "CurlMulti.h"

namespace {

// Connections kept open for reuse: a run has up to 8 transfers at once over many hosts.
constexpr long kKeptConnections = 32;

} // namespace

CurlMulti::CurlMulti()
{
    if (CurlGlobalInit() != CURLE_OK)
        return;
    multi_.reset(curl_multi_init());
    if (multi_)
        curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, kKeptConnections);
}

CURLMcode CurlMulti::add(CURL* easy)
{
    return multi_ ? curl_multi_add_handle(multi_.get(), easy) : CURLM_BAD_HANDLE;
}

void CurlMulti::remove(CURL* easy)
{
    if (multi_)
        curl_multi_remove_handle(multi_.get(), easy);
}

CURLMcode CurlMulti::perform(const std::function<void(CURL*, CURLcode)>& finished)
{
    if (!multi_)
        return CURLM_BAD_HANDLE;
    int running = 0;
    if (const CURLMcode performed = curl_multi_perform(multi_.get(), &running); performed != CURLM_OK)
        return performed;
    int queued = 0;
    while (const CURLMsg* note = curl_multi_info_read(multi_.get(), &queued)) {
        if (note->msg == CURLMSG_DONE)
            finished(note->easy_handle, note->data.result);
    }
    return CURLM_OK;
}

CURLMcode CurlMulti::poll(std::chrono::milliseconds bound)
{
    if (!multi_)
        return CURLM_BAD_HANDLE;
    return curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(bound.count()), nullptr);
}

QString CurlMulti::describe(CURLMcode code)
{
    return QString::fromUtf8(curl_multi_strerror(code));
}

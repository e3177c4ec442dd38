#include "CurlMulti.h"

#include "Failures.h"
#include "HttpGet.h"

#include <QFile>

#include <algorithm>

namespace {

// Connections kept open for reuse: a run has up to 8 transfers at once over many hosts.
constexpr long kKeptConnections = 32;

} // namespace

CurlMulti::CurlMulti(CurlWaiting waiting, EngineSetup setup)
    : waiting_(std::move(waiting))
    , setup_(std::move(setup))
    , caFile_(QFile::encodeName(setup_.caFile))
{
    if (CurlGlobalInit() != CURLE_OK)
        return;
    multi_.reset(curl_multi_init());
    if (multi_)
        curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, kKeptConnections);
    // One thread only: the share needs no locks. Connections are shared by the multi handle itself.
    share_.reset(curl_share_init());
    if (share_) {
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
}

CurlMulti::~CurlMulti()
{
    // A GET that outlives its engine is cancelled and lets go of it.
    for (HttpGet* get : std::vector<HttpGet*>(gets_))
        get->abandon();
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

void CurlMulti::enlist(HttpGet* get)
{
    gets_.push_back(get);
}

void CurlMulti::delist(HttpGet* get)
{
    gets_.erase(std::remove(gets_.begin(), gets_.end(), get), gets_.end());
}

bool CurlMulti::bodySliceOver()
{
    if (TicksBetween(sliceStart_, clock().now()) < kBodySlice.count())
        return false;
    sliceSpent_ = true;
    return true;
}

void CurlMulti::fail(CURLMcode code) const
{
    throw ConnectionError(QStringLiteral("The network transfers cannot go on: %1")
                              .arg(QString::fromUtf8(curl_multi_strerror(code))));
}

CurlMulti::End CurlMulti::run(const std::function<bool()>& done, const std::function<void()>& schedule)
{
    if (!multi_ || !share_)
        fail(multi_ ? CURLM_OUT_OF_MEMORY : CURLM_BAD_HANDLE);
    const auto cancelled = [this] { return waiting_.cancelled && waiting_.cancelled(); };
    for (;;) {
        if (schedule)
            schedule();
        sliceStart_ = clock().now();
        sliceSpent_ = false;
        // A GET may end or start others while it acts: each pass works on the list as it began.
        const std::vector<HttpGet*> gets = gets_;
        for (HttpGet* get : gets)
            get->resume();
        int running = 0;
        if (const CURLMcode performed = curl_multi_perform(multi_.get(), &running); performed != CURLM_OK)
            fail(performed);
        int queued = 0;
        while (const CURLMsg* note = curl_multi_info_read(multi_.get(), &queued)) {
            if (note->msg != CURLMSG_DONE)
                continue;
            // Each easy handle names the GET it belongs to.
            char* owner = nullptr;
            if (curl_easy_getinfo(note->easy_handle, CURLINFO_PRIVATE, &owner) == CURLE_OK && owner)
                static_cast<HttpGet*>(static_cast<void*>(owner))->takeFinished(note->easy_handle, note->data.result);
        }
        const std::uint32_t now = clock().now();
        for (HttpGet* get : std::vector<HttpGet*>(gets_))
            get->advance(now);
        if (schedule)
            schedule();
        if (done())
            return End::Done;
        if (cancelled())
            return End::Cancelled;
        // Bodies held back at the end of the slice are waiting already: no sleep before the next pass.
        if (!sliceSpent_) {
            if (const CURLMcode polled = curl_multi_poll(multi_.get(), nullptr, 0,
                                                         static_cast<int>(kPumpBound.count()), nullptr);
                polled != CURLM_OK)
                fail(polled);
        }
        if (waiting_.pump)
            waiting_.pump();
        if (cancelled())
            return End::Cancelled;
    }
}

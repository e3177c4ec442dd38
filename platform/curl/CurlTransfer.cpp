#include "CurlTransfer.h"

#include <QByteArray>
#include <QFile>

#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// Set by tests only; read on the window's thread like everything else here.
QByteArray& testCaFile()
{
    static QByteArray path;
    return path;
}

QByteArray withoutLineEnd(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

void CurlSetCaFileForTesting(const QString& path)
{
    testCaFile() = QFile::encodeName(path);
}

CurlTransfer::~CurlTransfer()
{
    // Detaching first abandons an unfinished transfer and lets each handle be freed on its own.
    if (attached_)
        curl_multi_remove_handle(multi_.get(), easy_.get());
}

CURLcode CurlTransfer::open(const CurlSetup& setup)
{
    if (const CURLcode initialised = CurlGlobalInit(); initialised != CURLE_OK)
        return initialised;
    easy_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    if (!easy_ || !multi_)
        return CURLE_OUT_OF_MEMORY;
    CURLcode code = set(CURLOPT_ERRORBUFFER, errorBuffer_);
    if (code == CURLE_OK)
        code = set(CURLOPT_NOSIGNAL, 1L);
    if (code == CURLE_OK)
        code = set(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
    // Never switched off: a peer whose certificate does not verify is an error.
    if (code == CURLE_OK)
        code = set(CURLOPT_SSL_VERIFYPEER, 1L);
    if (code == CURLE_OK)
        code = set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (code == CURLE_OK && !testCaFile().isEmpty())
        code = set(CURLOPT_CAINFO, testCaFile().constData());
    if (code == CURLE_OK)
        code = setConnectTimeout(setup.connectTimeout);
    return code;
}

CURLcode CurlTransfer::setConnectTimeout(std::chrono::milliseconds limit)
{
    return set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
}

CURLMcode CurlTransfer::start()
{
    const CURLMcode added = curl_multi_add_handle(multi_.get(), easy_.get());
    attached_ = added == CURLM_OK;
    return added;
}

CurlWaitEnd CurlTransfer::failWait(QString text)
{
    waitFailure_ = std::move(text);
    return CurlWaitEnd::Failed;
}

CurlWaitEnd CurlTransfer::wait(const std::function<bool()>& ready, const CurlWaitRules& rules)
{
    auto lastArrivalAt = Clock::now();
    std::uint64_t lastArrived = arrived_;
    for (;;) {
        if (heldBack_) {
            heldBack_ = false;
            // Resuming may hand the held bytes to the write callback at once.
            if (const CURLcode resumed = curl_easy_pause(easy_.get(), CURLPAUSE_CONT); resumed != CURLE_OK)
                return failWait(message(resumed));
        }
        int running = 0;
        if (const CURLMcode performed = curl_multi_perform(multi_.get(), &running); performed != CURLM_OK)
            return failWait(QString::fromUtf8(curl_multi_strerror(performed)));
        int queued = 0;
        while (const CURLMsg* note = curl_multi_info_read(multi_.get(), &queued)) {
            if (note->msg == CURLMSG_DONE && note->easy_handle == easy_.get()) {
                finished_ = true;
                result_ = note->data.result;
            }
        }
        if (ready && ready())
            return CurlWaitEnd::Ready;
        if (finished_)
            return CurlWaitEnd::Finished;
        if (arrived_ != lastArrived) {
            lastArrived = arrived_;
            lastArrivalAt = Clock::now();
        }
        if (rules.stallLimit && Clock::now() - lastArrivalAt > *rules.stallLimit)
            return CurlWaitEnd::Stalled;
        const auto bound = static_cast<int>(rules.pumpBound.count());
        if (const CURLMcode polled = curl_multi_poll(multi_.get(), nullptr, 0, bound, nullptr); polled != CURLM_OK)
            return failWait(QString::fromUtf8(curl_multi_strerror(polled)));
        if (rules.pump)
            rules.pump();
        if (rules.cancelled && rules.cancelled())
            return CurlWaitEnd::Cancelled;
    }
}

QString CurlTransfer::message(CURLcode code) const
{
    const QByteArray detail = withoutLineEnd(QByteArray(errorBuffer_));
    return QString::fromUtf8(detail.isEmpty() ? QByteArray(curl_easy_strerror(code)) : detail);
}

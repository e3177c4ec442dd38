/*
 * Runs one libcurl transfer in waits that return control to the caller. open() makes the handle
 * and sets the common options, the client adds its own through set(), start() attaches the handle,
 * and wait() then drives it, as often as needed. Callbacks and waits share a few members: arrived_
 * feeds the stall limit, heldBack_ asks the next pass to resume, and finished_ with result_ keeps
 * the outcome between waits.
 */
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
    // Read by CurlOpenEasy(), so a change affects only handles opened afterwards.
    testCaFile() = QFile::encodeName(path);
}

CURLcode CurlOpenEasy(CURL* easy, char* errorBuffer, std::chrono::milliseconds connectTimeout)
{
    // The first option that fails stops the chain, and its code is returned. libcurl keeps the
    // buffer's address, so the buffer needs CURL_ERROR_SIZE bytes and must stay in place while the
    // handle uses it.
    CURLcode code = curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    // Keeps libcurl from using signals for time-outs, which would affect the whole process.
    if (code == CURLE_OK)
        code = curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (code == CURLE_OK)
        code = curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
    // Never switched off: a peer whose certificate does not verify is an error.
    if (code == CURLE_OK)
        code = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the certificate to name the host asked for, a check separate from that of its
    // chain.
    if (code == CURLE_OK)
        code = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (code == CURLE_OK && !testCaFile().isEmpty())
        code = curl_easy_setopt(easy, CURLOPT_CAINFO, testCaFile().constData());
    if (code == CURLE_OK)
        code = curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
    return code;
}

QString CurlMessage(const char* errorBuffer, CURLcode code)
{
    // A buffer holding nothing but line ends counts as empty, so the code's general text is used.
    const QByteArray detail = withoutLineEnd(QByteArray(errorBuffer));
    return QString::fromUtf8(detail.isEmpty() ? QByteArray(curl_easy_strerror(code)) : detail);
}

// Members are destroyed in reverse order, multi_ before easy_, so the easy handle must be detached
// here, while both still exist.
CurlTransfer::~CurlTransfer()
{
    // Detaching first abandons an unfinished transfer and lets each handle be freed on its own.
    if (attached_)
        multi_.remove(easy_.get());
}

CURLcode CurlTransfer::open(const CurlSetup& setup)
{
    if (const CURLcode initialised = CurlGlobalInit(); initialised != CURLE_OK)
        return initialised;
    easy_.reset(curl_easy_init());
    if (!easy_ || !multi_.valid())
        return CURLE_OUT_OF_MEMORY;
    return CurlOpenEasy(easy_.get(), errorBuffer_, setup.connectTimeout);
}

CURLcode CurlTransfer::setConnectTimeout(std::chrono::milliseconds limit)
{
    return set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
}

CURLMcode CurlTransfer::start()
{
    const CURLMcode added = multi_.add(easy_.get());
    // Remembered only on success, so the destructor never removes a handle that was not added.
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
    // Each wait starts its own stall count; time between two waits is not held against the host.
    auto lastArrivalAt = Clock::now();
    std::uint64_t lastArrived = arrived_;
    for (;;) {
        if (heldBack_) {
            // Cleared before resuming, because the write callback may call holdBack() again during
            // the call. Clearing it afterwards would lose that request and leave the transfer
            // paused.
            heldBack_ = false;
            // Resuming may hand the held bytes to the write callback at once.
            if (const CURLcode resumed = curl_easy_pause(easy_.get(), CURLPAUSE_CONT); resumed != CURLE_OK)
                return failWait(message(resumed));
        }
        const CURLMcode performed = multi_.perform([this](CURL* easy, CURLcode result) {
            if (easy == easy_.get()) {
                finished_ = true;
                result_ = result;
            }
        });
        if (performed != CURLM_OK)
            return failWait(CurlMulti::describe(performed));
        // Asked before finished_, so data that came with the end of the transfer is still offered
        // as Ready. finished_ stays set, and a later wait reports Finished once the test answers
        // false.
        if (ready && ready())
            return CurlWaitEnd::Ready;
        if (finished_)
            return CurlWaitEnd::Finished;
        // Bytes that came in this pass restart the count before the limit is tested, so a slow
        // pump() does not by itself make a sending host look stalled.
        if (arrived_ != lastArrived) {
            lastArrived = arrived_;
            lastArrivalAt = Clock::now();
        }
        if (rules.stallLimit && Clock::now() - lastArrivalAt > *rules.stallLimit)
            return CurlWaitEnd::Stalled;
        if (const CURLMcode polled = multi_.poll(rules.pumpBound); polled != CURLM_OK)
            return failWait(CurlMulti::describe(polled));
        if (rules.pump)
            rules.pump();
        // Asked right after pump(), so a cancel made by an event handled there ends the wait
        // before another pass. The handle stays attached until the destructor.
        if (rules.cancelled && rules.cancelled())
            return CurlWaitEnd::Cancelled;
    }
}

QString CurlTransfer::message(CURLcode code) const
{
    return CurlMessage(errorBuffer_, code);
}

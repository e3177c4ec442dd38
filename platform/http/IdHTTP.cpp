#include "IdHTTP.h"

#include "CookieStore.h"
#include "Failures.h"
#include "HttpGet.h"
#include "HttpUrl.h"
#include "ResponseText.h"

#include <QUrl>

#include <utility>

namespace {

constexpr std::chrono::seconds kConnectTimeout{120};
// Far above any real results page; a server sending more is refused before memory runs out.
// Counted after decoding, so a small compressed body cannot inflate past it either.
constexpr qsizetype kMaxPageBytes = 64 * 1024 * 1024;

} // namespace

IdHTTP::IdHTTP()
    : cookies_(std::make_unique<CookieStore>())
{
}

IdHTTP::~IdHTTP() = default;

QList<QByteArray> IdHTTP::DefaultHeaderLines()
{
    return {
        "Accept: text/html, */*",
        "Accept-Charset: UTF-8",
        "Accept-Encoding: UTF-8, identity",
        "User-Agent: Mozilla/3.0 (compatible; Indy Library)",
    };
}

void IdHTTP::setHeaderLines(QList<QByteArray> lines)
{
    headerLines_ = std::move(lines);
}

void IdHTTP::setHttpsAllowed(bool allowed)
{
    httpsAllowed_ = allowed;
}

void IdHTTP::setSharedAndCompressed(bool shared)
{
    sharedAndCompressed_ = shared;
}

HttpReply IdHTTP::Request(CurlMulti& engine, const QString& url)
{
    GetSettings settings;
    settings.redirects = RedirectRules::ResultsPages();
    settings.headerLines = headerLines_;
    settings.cookies = cookies_.get();
    settings.connectTimeout = kConnectTimeout;
    // Reads have no time limit of their own: Stop is how a stalled page ends.
    settings.stallLimit = std::nullopt;
    settings.httpsAllowed = httpsAllowed_;
    settings.freshConnection = !sharedAndCompressed_;
    settings.acceptCompressed = sharedAndCompressed_;
    settings.environmentProxy = false;

    HttpReply reply;
    bool tooLarge = false;
    HttpGet get(engine, settings, url, [](const ResponseHead&) { return true; },
                [&reply, &tooLarge](const char* data, std::size_t size) {
                    if (static_cast<std::size_t>(kMaxPageBytes - reply.body.size()) < size) {
                        tooLarge = true;
                        return BodyTake::Refused;
                    }
                    reply.body.append(data, static_cast<qsizetype>(size));
                    return BodyTake::Taken;
                });
    const CurlMulti::End end = engine.run([&get] { return get.settled(); }, [&get] {
        if (get.phase() == HttpGet::Phase::HopWaiting)
            get.startHop();
    });
    if (end == CurlMulti::End::Cancelled) {
        get.cancel();
        HttpReply cancelled;
        cancelled.cancelled = true;
        return cancelled;
    }

    const QString where = QString::fromUtf8(get.hopUrl());
    if (get.phase() == HttpGet::Phase::Failed) {
        HttpReply failed;
        failed.failure = get.failure();
        failed.host = QUrl::fromEncoded(get.hopUrl()).host();
        if (tooLarge) {
            failed.failureText = QStringLiteral("The page at %1 is larger than %2 MB and was not read")
                                     .arg(where)
                                     .arg(kMaxPageBytes / (1024 * 1024));
        } else if (get.curlReason()) {
            failed.curlText = get.failureText();
            failed.failureText = QStringLiteral("%1 (%2)").arg(get.failureText(), where);
        } else {
            failed.failureText = get.failureText();
        }
        return failed;
    }
    const ResponseHead& head = get.head();
    reply.statusLine = head.statusLine();
    reply.headerLines = head.foldedLines();
    reply.status = head.status();
    reply.tooManyRedirects = get.tooManyRedirects();
    if (reply.tooManyRedirects)
        reply.body.clear();
    else if (reply.status >= 200 && reply.status < 300)
        reply.text = DecodeBody(reply.value("Content-Type"), reply.body);
    return reply;
}

QString IdHTTP::Get(CurlMulti& engine, const QString& url)
{
    const HttpReply reply = Request(engine, url);
    if (reply.cancelled || reply.tooManyRedirects)
        return QString();
    if (reply.failed())
        ThrowFailureOf(reply);
    if (!reply.succeeded())
        throw HttpProtocolError(QString::fromLatin1(reply.statusLine));
    return reply.text;
}

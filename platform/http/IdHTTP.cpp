/*
 * Fetches results pages through HttpGet and turns each outcome into an HttpReply or a text.
 * Begin() makes a PageFetch that advances with the engine; Request() does the same but runs the
 * engine until the page settles or is cancelled; Get() builds on Request() and turns failures into
 * exceptions. Body pieces gather in the fetch's reply_ until reply() adds the head and decodes the
 * text. The fetches share the cookie store of the IdHTTP that began them.
 */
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

// Defined here, where CookieStore is a complete type, as unique_ptr needs to delete it.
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

PageRequest IdHTTP::PlainRequest(const QString& url)
{
    PageRequest request;
    request.url = url;
    request.headerLines = DefaultHeaderLines();
    request.httpsAllowed = false;
    return request;
}

std::unique_ptr<PageFetch> IdHTTP::Begin(CurlMulti& engine, const PageRequest& request)
{
    // PageFetch's constructor is private to its friend IdHTTP, so make_unique cannot call it. The
    // fetch gets a plain pointer to the cookie store and does not own it, so this object has to
    // outlive the fetch.
    return std::unique_ptr<PageFetch>(new PageFetch(engine, request, cookies_.get()));
}

HttpReply IdHTTP::Request(CurlMulti& engine, const PageRequest& request)
{
    const std::unique_ptr<PageFetch> page = Begin(engine, request);
    // Both callbacks advance the page, so a waiting hop is started from either; the first also
    // reports whether the page has settled.
    if (engine.run([&page] { return page->advance(); }, [&page] { page->advance(); }) == CurlMulti::End::Cancelled) {
        HttpReply cancelled;
        cancelled.cancelled = true;
        return cancelled;
    }
    return page->reply();
}

PageFetch::PageFetch(CurlMulti& engine, const PageRequest& request, CookieStore* cookies)
{
    GetSettings settings;
    settings.redirects = RedirectRules::ResultsPages();
    settings.headerLines = request.headerLines;
    settings.cookies = cookies;
    settings.connectTimeout = kConnectTimeout;
    // Reads have no time limit of their own: Stop is how a stalled page ends.
    settings.stallLimit = std::nullopt;
    settings.httpsAllowed = request.httpsAllowed;
    settings.freshConnection = !request.sharedAndCompressed;
    settings.acceptCompressed = request.sharedAndCompressed;
    settings.environmentProxy = false;
    // The headers callback accepts every response, so the body of an error page is read as well.
    // The body callback captures `this`, which stays valid because a PageFetch can be neither
    // copied nor moved, and get_, declared last, is destroyed before the members the callback
    // writes to.
    get_ = std::make_unique<HttpGet>(engine, settings, request.url, [](const ResponseHead&) { return true; },
                                     [this](const char* data, std::size_t size) {
                                         // Compares with the room left instead of adding sizes,
                                         // which could overflow. The body never passes the limit,
                                         // so the difference is not negative: with 67108000 of
                                         // 67108864 bytes held, a piece of 864 still fits and one
                                         // of 865 is refused.
                                         if (static_cast<std::size_t>(kMaxPageBytes - reply_.body.size()) < size) {
                                             tooLarge_ = true;
                                             return BodyTake::Refused;
                                         }
                                         reply_.body.append(data, static_cast<qsizetype>(size));
                                         return BodyTake::Taken;
                                     });
}

PageFetch::~PageFetch() = default;

bool PageFetch::advance()
{
    if (get_->phase() == HttpGet::Phase::HopWaiting)
        get_->startHop();
    // Asked after the start, so a hop that settles within startHop() is reported by this same
    // call.
    return get_->settled();
}

HttpReply PageFetch::reply()
{
    const HttpGet& get = *get_;
    const QString where = QString::fromUtf8(get.hopUrl());
    if (get.phase() == HttpGet::Phase::Failed) {
        HttpReply failed;
        failed.failure = get.failure();
        failed.host = QUrl::fromEncoded(get.hopUrl()).host();
        // Checked first, because the sink's refusal is the real cause and the text from get_ would
        // not mention the size.
        if (tooLarge_) {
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
    // Moves the collected body out, so a second call would return a reply without it.
    HttpReply reply = std::move(reply_);
    const ResponseHead& head = get.head();
    reply.statusLine = head.statusLine();
    // Must be filled before value("Content-Type") below, which searches these lines.
    reply.headerLines = head.foldedLines();
    reply.status = head.status();
    reply.tooManyRedirects = get.tooManyRedirects();
    if (reply.tooManyRedirects)
        reply.body.clear();
    else if (reply.status >= 200 && reply.status < 300)
        reply.text = DecodeBody(reply.value("Content-Type"), reply.body);
    return reply;
}

QString IdHTTP::Get(CurlMulti& engine, const PageRequest& request)
{
    const HttpReply reply = Request(engine, request);
    // The caller cannot tell these two cases from a page whose text is empty.
    if (reply.cancelled || reply.tooManyRedirects)
        return QString();
    if (reply.failed())
        ThrowFailureOf(reply);
    // With the other outcomes handled above, only a status outside 200 to 299 gets here.
    if (!reply.succeeded())
        throw HttpProtocolError(QString::fromLatin1(reply.statusLine));
    return reply.text;
}

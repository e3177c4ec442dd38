/*
 * Gives the web services a common way to read replies and to report what went wrong. A service's
 * read() can take the body through jsonOf, pass any reason found there to refusalOf, and go on to
 * the results only if that returns an empty text. Problems inside a successful reply end the run
 * through refused or unreadable, whose readings carry a refusal and no images.
 */
#include "WebService.h"

#include "Failures.h"
#include "ServiceRefusal.h"
#include "WebImages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

QByteArray WebService::imageAgent() const
{
    return ProgramAgent();
}

QString WebService::localName(const FoundImage& image, ImageFormat format) const
{
    return WebFileName(image.link, format);
}

namespace {

// What happened on the way to a host, in one Russian sentence that names it; empty for a failure
// that is the server's answer rather than the network's.
QString networkFailure(const HttpReply& reply, const QString& service)
{
    const QString host = reply.host.isEmpty() ? QStringLiteral("сервер") : reply.host;
    QString what;
    switch (reply.failure) {
    case GetFailure::NameNotResolved:
        what = QStringLiteral("имя %1 не найдено").arg(host);
        break;
    case GetFailure::CannotConnect:
        what = QStringLiteral("нет соединения с %1").arg(host);
        break;
    case GetFailure::TimedOut:
        what = QStringLiteral("%1 не ответил вовремя").arg(host);
        break;
    case GetFailure::UntrustedCertificate:
    case GetFailure::SecureChannel:
        what = QStringLiteral("сертификат %1 не заслуживает доверия").arg(host);
        break;
    case GetFailure::ConnectionReset:
        what = QStringLiteral("соединение с %1 оборвалось").arg(host);
        break;
    // The empty text tells refusalOf that this failure has no sentence here and must be thrown
    // instead.
    default:
        return QString();
    }
    QString text = QStringLiteral("Не удалось связаться со службой «%1»: %2.").arg(service, what);
    if (!reply.curlText.isEmpty())
        text += u'\n' + reply.curlText;
    return text;
}

} // namespace

// Success is checked first, then failed requests, and what remains is an HTTP answer such as "429
// Too Many Requests — reason". An error object sent with status 200 therefore gives an empty text
// here, and the caller must look for it itself.
QString WebService::refusalOf(const HttpReply& reply, const QString& reason) const
{
    if (reply.succeeded())
        return QString();
    if (reply.failed()) {
        if (const QString text = networkFailure(reply, title()); !text.isEmpty())
            return text;
        ThrowFailureOf(reply);
    }
    QString answer = reply.tooManyRedirects ? QStringLiteral("слишком много перенаправлений")
                                            : StatusOf(reply.statusLine);
    if (!reason.trimmed().isEmpty())
        answer += QStringLiteral(" — ") + reason.trimmed();
    return RefusalText(title(), answer, reply.value("Retry-After"));
}

// Does not look at the status, so it also serves errors that arrive with status 200, where
// refusalOf stays silent.
PageReading WebService::refused(const HttpReply& reply, const QString& answer) const
{
    PageReading reading;
    reading.refusal = RefusalText(title(), answer, reply.value("Retry-After"));
    return reading;
}

QString WebService::baseOf(const QString& site)
{
    QString base = site;
    while (base.endsWith(u'/'))
        base.chop(1);
    return base;
}

PageReading WebService::unreadable() const
{
    PageReading reading;
    reading.refusal = QStringLiteral("Служба «%1» прислала ответ, который не удалось прочитать. Возможно, она "
                                     "изменила свой интерфейс.").arg(title());
    return reading;
}

// A null document yields an empty object, so callers may look up an error's members before they
// know whether the body was JSON at all.
QJsonDocument WebService::jsonOf(const HttpReply& reply)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &error);
    return error.error == QJsonParseError::NoError ? document : QJsonDocument();
}

QString WebService::textsOf(const QJsonValue& value)
{
    QStringList texts;
    // The lambda has no name to call itself by, so it is handed to itself as `self`. Numbers,
    // booleans, nulls and blank strings are dropped: {"a": ["x", 5], "b": {"c": " y "}} gives "x;
    // y". An object's members come in the order of their keys.
    const auto collect = [&texts](const QJsonValue& v, const auto& self) -> void {
        if (v.isString() && !v.toString().trimmed().isEmpty())
            texts.append(v.toString().trimmed());
        else if (v.isArray())
            for (const QJsonValue& item : v.toArray())
                self(item, self);
        else if (v.isObject())
            for (const QJsonValue& item : v.toObject())
                self(item, self);
    };
    collect(value, collect);
    return texts.join(QStringLiteral("; "));
}

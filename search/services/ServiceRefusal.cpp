/*
 * Turns a service's refusal into one Russian message. StatusOf cuts the status out of the status
 * line for use as the answer, and RefusalText puts it into the sentence, then adds the hint from
 * RetryAfterText unless that is empty.
 */
#include "ServiceRefusal.h"

#include "RetryAfter.h"

#include <QTimeZone>

#include <chrono>
#include <optional>

QString StatusOf(const QByteArray& statusLine)
{
    const qsizetype space = statusLine.indexOf(' ');
    return QString::fromLatin1(space < 0 ? statusLine : statusLine.sliced(space + 1)).trimmed();
}

QString RetryAfterText(const QByteArray& value, const QDateTime& now)
{
    const QByteArray text = value.trimmed();
    const std::optional<std::chrono::seconds> delay = RetryAfterDelay(text, now);
    if (!delay)
        return QString();
    // The delay alone does not tell seconds from a date, so the value is read again: a date is
    // shown as a clock time, seconds as a wait.
    const std::optional<QDateTime> at = ReadHttpDate(text, now);
    if (!at) {
        const qint64 seconds = delay->count();
        if (seconds < 120)
            return QStringLiteral("через %1 с").arg(seconds);
        // Rounds up so the wait is never understated: 121 s gives (121 + 59) / 60 = 3 min; 7141 s
        // gives 120 min, shown as 2 h.
        const qint64 minutes = (seconds + 59) / 60;
        if (minutes < 120)
            return QStringLiteral("через %1 мин").arg(minutes);
        return QStringLiteral("через %1 ч").arg((minutes + 59) / 60);
    }
    const QDateTime local = at->toTimeZone(now.timeZone());
    if (local <= now)
        return QStringLiteral("сейчас");
    if (local.date() == now.date())
        return QStringLiteral("после %1").arg(local.toString(QStringLiteral("HH:mm")));
    return QStringLiteral("после %1").arg(local.toString(QStringLiteral("dd.MM.yyyy HH:mm")));
}

QString RefusalText(const QString& service, const QString& answer, const QByteArray& retryAfter,
                    const QDateTime& now)
{
    // What a service says about itself may run over several lines; the message is one.
    QString text = QStringLiteral("Служба «%1» отказала в запросе: %2").arg(service, answer.simplified());
    // The answer may bring its own full stop; stripping it first leaves exactly one.
    while (text.endsWith(u'.') || text.endsWith(u' '))
        text.chop(1);
    text += u'.';
    const QString when = RetryAfterText(retryAfter, now);
    if (!when.isEmpty())
        text += QStringLiteral(" Повторите попытку %1.").arg(when);
    return text;
}

#pragma once

#include "LinkOutcome.h"
#include "TextRules.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <tuple>

#include <cstdint>

// The texts the window shows of a run, written in one place.
namespace RunTexts {

inline QString Idle() { return QStringLiteral("Готов к работе"); }
inline QString Counter(std::int64_t loaded) { return QStringLiteral("Загружено: ") + TextRules::IntToStr(loaded); }
inline QString Completed(std::int64_t loaded)
{
    return QStringLiteral("Загрузка завершена | Загружено файлов ") + TextRules::IntToStr(loaded);
}
inline QString CheckSettings() { return QStringLiteral("Проверти введенные данные"); }
inline QString NoQueryFolder() { return QStringLiteral("Отдельная директория по данному запросу не может быть создана!"); }

// What became of a listed link.
inline QString Saved(const QString& fileName) { return QStringLiteral("Сохранено: ") + fileName; }
inline QString RepeatOf(const QString& fileName) { return QStringLiteral("Повтор файла ") + fileName; }
inline QString Repeat() { return QStringLiteral("Повтор уже сохранённого файла"); }
inline QString SmallerThanWanted(QSize pixels)
{
    return QStringLiteral("Меньше заданного размера: %1 × %2").arg(pixels.width()).arg(pixels.height());
}
inline QString SizeUnreadable() { return QStringLiteral("Размер изображения не прочесть"); }
inline QString UnwantedSize(std::int64_t kilobytes)
{
    return QStringLiteral("Не подходит по размеру: ") + TextRules::IntToStr(kilobytes) + QStringLiteral(" KB");
}
inline QString UnwantedFormat(const QString& what) { return QStringLiteral("Не тот формат: ") + what; }
inline QString HostAnswered(const QString& statusLine) { return QStringLiteral("Сервер ответил: ") + statusLine; }
inline QString NoAnswer() { return QStringLiteral("Нет ответа"); }
inline QString BodyCutShort() { return QStringLiteral("Файл пришёл не целиком"); }
inline QString TimeLimitPassed() { return QStringLiteral("Время на файл истекло"); }
inline QString NotWritten(const QString& why) { return QStringLiteral("Файл не записан: ") + why; }
inline QString Stopped() { return QStringLiteral("Остановлено"); }

// The run's account: what it saved of what was wanted, then the links it left, by reason, in the
// order a user looks for them; `all` keeps the reasons that count none, but for the licence, which
// only a run with a licence chosen can count.
inline QString SummaryHead(const RunTally& tally)
{
    const QString head = tally.linksOnly ? QStringLiteral("Найдено ссылок %1 из %2") : QStringLiteral("Сохранено %1 из %2");
    return head.arg(tally.saved).arg(tally.wanted);
}
inline QStringList SummaryReasons(const RunTally& tally, bool all)
{
    const std::tuple<const char*, int, bool> reasons[] = {
        {"повторов", tally.repeats, all},           {"меньше размера", tally.tooSmall, all},
        {"не подошли", tally.unwanted, all},        {"не та лицензия", tally.licence, false},
        {"не загрузились", tally.failed, all},      {"уже в списке", tally.alreadyListed, all},
    };
    QStringList shown;
    for (const auto& [words, count, evenNone] : reasons) {
        if (evenNone || count > 0)
            shown << QString::fromUtf8(words) + u' ' + TextRules::IntToStr(count);
    }
    return shown;
}
inline QString Summary(const RunTally& tally)
{
    return (QStringList{SummaryHead(tally)} + SummaryReasons(tally, true)).join(QStringLiteral(" · "));
}

} // namespace RunTexts

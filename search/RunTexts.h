#pragma once

#include "TextRules.h"

#include <QString>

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

} // namespace RunTexts

/*
 * Shifts Qt's 0-based search result up by one, leaving 0 for none.
 */
#include "PosFrom.h"

qsizetype PosFrom(const QString& sub, const QString& s, qsizetype offset)
{
    if (offset < 0)
        offset = 0;
    if (offset > s.size())
        return 0;
    const qsizetype found = s.indexOf(sub, offset);
    return found < 0 ? 0 : found + 1;
}

#pragma once

#include <QString>

// The 1-based position of the first occurrence of `sub` in `s` after its first `offset`
// characters, counted in the whole of `s`; 0 when there is none. Searches in place.
qsizetype PosFrom(const QString& sub, const QString& s, qsizetype offset);

#pragma once

#include <QString>

// Whether `domain` (lower case, ASCII-compatible encoding, no leading dot) is a public suffix such
// as "com", "co.uk" or "github.io": a name under which anyone may register their own, so that a
// cookie set for it would reach every site beneath.
bool IsPublicSuffix(const QString& domain);

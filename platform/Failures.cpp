/*
 * Keeps the message in UTF-8 too, so what() returns a pointer valid while the object lives.
 */
#include "Failures.h"

#include <utility>

Failure::Failure(QString message, QString details)
    : message_(std::move(message))
    , details_(std::move(details))
    , utf8_(message_.toUtf8())
{
}

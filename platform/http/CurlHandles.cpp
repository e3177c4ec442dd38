#include "CurlHandles.h"

#include "Failures.h"

#include <QString>

void EnsureCurlInitialised()
{
    // A function-local static runs curl_global_init exactly once, before any handle exists.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK)
        throw ConnectionError(QStringLiteral("The network library cannot start: %1")
                                  .arg(QString::fromUtf8(curl_easy_strerror(initialised))));
}

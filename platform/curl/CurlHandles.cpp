#include "CurlHandles.h"

CURLcode CurlGlobalInit()
{
    // A function-local static runs curl_global_init exactly once, before any handle exists.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    return initialised;
}

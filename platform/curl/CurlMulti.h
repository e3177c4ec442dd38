#pragma once

#include "CurlHandles.h"

#include <QString>

#include <chrono>
#include <functional>

// One multi handle that drives any number of easy handles on the window's thread. Transfers on it
// share its connection cache, so a host asked again reuses a kept connection.
class CurlMulti final {
public:
    CurlMulti();
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    // False when libcurl could not make the handle; every call then fails.
    bool valid() const { return static_cast<bool>(multi_); }

    CURLMcode add(CURL* easy);
    // Detaching abandons an unfinished transfer; its connection is closed, not kept.
    void remove(CURL* easy);

    // Does what can be done now without waiting, and tells which transfers ended and how.
    CURLMcode perform(const std::function<void(CURL*, CURLcode)>& finished);
    // Waits until a transfer has something to do, or at most `bound`.
    CURLMcode poll(std::chrono::milliseconds bound);

    static QString describe(CURLMcode code);

private:
    MultiHandle multi_;
};

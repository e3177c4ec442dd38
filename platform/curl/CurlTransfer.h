#pragma once

#include "CurlHandles.h"
#include "CurlMulti.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

// What every transfer is opened with; choices both clients make the same way belong here too.
struct CurlSetup {
    std::chrono::milliseconds connectTimeout{0}; // 0: libcurl's own default
};

// How a wait on the network keeps the window alive and when it gives up on a silent host.
struct CurlWaitRules {
    std::chrono::milliseconds pumpBound{10};             // longest stretch between two pump calls
    std::optional<std::chrono::milliseconds> stallLimit; // no byte for this long ends the wait
    std::function<void()> pump;
    std::function<bool()> cancelled;                     // answering true ends the wait
};

// For tests only, never called by the program: https peers are verified against the authorities
// in this PEM file in place of the system's bundle; an empty path restores the bundle.
void CurlSetCaFileForTesting(const QString& path);

// Sets what every transfer of the program is opened with: the error buffer, no signals, HTTP/1.1,
// certificates always verified, the connect time-out.
CURLcode CurlOpenEasy(CURL* easy, char* errorBuffer, std::chrono::milliseconds connectTimeout);

// libcurl's detailed text from the error buffer when it left one, else the code's general text.
QString CurlMessage(const char* errorBuffer, CURLcode code);

enum class CurlWaitEnd {
    Ready,     // the caller's test answered true
    Finished,  // the transfer ended; result() tells how
    Stalled,   // nothing arrived for the stall limit
    Cancelled, // the cancel test answered true
    Failed,    // libcurl could not drive the transfer; waitFailure() tells why
};

// One easy handle on a multi handle of its own, driven by waits that let the window process its
// events. Callbacks and options particular to a client are set by the client through set().
// The shared options of every transfer of the program are set by CurlOpenEasy().
class CurlTransfer final {
public:
    CurlTransfer() = default;
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;
    CurlTransfer(CurlTransfer&&) = delete;
    CurlTransfer& operator=(CurlTransfer&&) = delete;

    // Initialises libcurl, makes the handles and sets the shared options: error buffer, no
    // signals, HTTP/1.1, certificates always verified, the connect time-out.
    // CURLE_OUT_OF_MEMORY when a handle cannot be made.
    CURLcode open(const CurlSetup& setup);
    template <typename Value>
    CURLcode set(CURLoption option, Value value)
    {
        return curl_easy_setopt(easy_.get(), option, value);
    }
    CURLcode setConnectTimeout(std::chrono::milliseconds limit);
    // Puts the easy handle on the multi handle; nothing is sent before the first wait.
    CURLMcode start();

    // Drives the transfer until `ready` (when given) answers true or the transfer ends.
    CurlWaitEnd wait(const std::function<bool()>& ready, const CurlWaitRules& rules);

    // For the header and write callbacks: bytes arrived, so a wait is not stalled.
    void noteArrival(std::size_t bytes) { arrived_ += bytes; }
    // For the write callback: keeps the bytes in libcurl until the next wait; return its value.
    std::size_t holdBack()
    {
        heldBack_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }

    bool finished() const { return finished_; }
    CURLcode result() const { return result_; }
    CURL* easy() const { return easy_.get(); }
    // libcurl's detailed text from the error buffer when it left one, else the code's general text.
    QString message(CURLcode code) const;
    const QString& waitFailure() const { return waitFailure_; }

private:
    CurlWaitEnd failWait(QString text);

    EasyHandle easy_;
    CurlMulti multi_;
    bool attached_ = false;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    std::uint64_t arrived_ = 0;
    bool heldBack_ = false;
    bool finished_ = false;
    CURLcode result_ = CURLE_OK;
    QString waitFailure_;
};

#pragma once

#include <QString>

#include <functional>

// The client that fetches results pages.
class IdHTTP final {
public:
    IdHTTP();
    ~IdHTTP();
    IdHTTP(const IdHTTP&) = delete;
    IdHTTP& operator=(const IdHTTP&) = delete;

    // Called at least every 10 ms while a request waits to connect or for data.
    void setEventPump(std::function<void()> pump);
    // Asked while a request waits; when it answers true the request is abandoned and Get
    // returns an empty text.
    void setCancelTest(std::function<bool()> cancelled);

    // Drops a kept connection.
    void Disconnect();
    // GETs the URL and returns the body as text. Throws HttpProtocolError or ConnectionError.
    QString Get(const QString& url);

private:
    std::function<void()> pump_;
    std::function<bool()> cancelled_;
};

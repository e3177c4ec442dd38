#include "IdHTTP.h"

#include <utility>

IdHTTP::IdHTTP() = default;
IdHTTP::~IdHTTP() = default;

void IdHTTP::setEventPump(std::function<void()> pump)
{
    pump_ = std::move(pump);
}

void IdHTTP::setCancelTest(std::function<bool()> cancelled)
{
    cancelled_ = std::move(cancelled);
}

void IdHTTP::Disconnect()
{
}

QString IdHTTP::Get(const QString& url)
{
    (void)url;
    return QString(); // placeholder until the results-page client lands
}

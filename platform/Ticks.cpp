#include "Ticks.h"

#include "TextRules.h"

#include <ctime>

namespace {

// The monotonic clock read through the vDSO: a millisecond grain, so a 4 ms slice is 4 ms, for a
// few tens of nanoseconds a reading.
std::uint32_t systemTicks()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u
                                      + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u);
}

} // namespace

TickSource::TickSource(std::function<std::uint32_t()> read)
    : read_(std::move(read))
{
}

std::uint32_t TickSource::now() const
{
    return read_ ? read_() : systemTicks();
}

std::int64_t TickSource::secondsSince(std::uint32_t start) const
{
    return TextRules::SecondsFromMilliseconds(now() - start);
}

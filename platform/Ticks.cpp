#include "Ticks.h"

#include "TextRules.h"

#include <ctime>

namespace {

std::function<std::uint32_t()>& tickSource()
{
    static std::function<std::uint32_t()> source;
    return source;
}

} // namespace

std::uint32_t Ticks()
{
    if (tickSource())
        return tickSource()();
    // The monotonic clock read through the vDSO: a millisecond grain, so a 4 ms slice is 4 ms,
    // for a few tens of nanoseconds a reading.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u
                                      + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u);
}

std::int64_t SecondsSince(std::uint32_t start)
{
    return TextRules::SecondsFromMilliseconds(Ticks() - start);
}

void SetTickSourceForTesting(std::function<std::uint32_t()> source)
{
    tickSource() = std::move(source);
}

bool TicksAreStepped()
{
    return static_cast<bool>(tickSource());
}

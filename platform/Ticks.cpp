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

std::int64_t CoarseMilliseconds()
{
    // The coarse clock has a tick counter's few-millisecond grain and costs next to nothing.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

std::uint32_t Ticks()
{
    if (tickSource())
        return tickSource()();
    return static_cast<std::uint32_t>(CoarseMilliseconds());
}

std::int64_t SecondsSince(std::uint32_t start)
{
    return TextRules::SecondsFromMilliseconds(Ticks() - start);
}

void SetTickSourceForTesting(std::function<std::uint32_t()> source)
{
    tickSource() = std::move(source);
}

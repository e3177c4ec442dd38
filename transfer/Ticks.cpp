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
    // The coarse clock has a tick counter's few-millisecond grain and costs next to nothing.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
    return static_cast<std::uint32_t>(ms);
}

std::int64_t SecondsSince(std::uint32_t start)
{
    return TextRules::SecondsFromMilliseconds(Ticks() - start);
}

void SetTickSourceForTesting(std::function<std::uint32_t()> source)
{
    tickSource() = std::move(source);
}

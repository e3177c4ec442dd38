#pragma once

#include <cstdint>
#include <functional>

// The run's one clock: the per-file limit, the stall and connect limits, the body slice and the
// window's pacing all read it. A tick counter in milliseconds, wrapping like a 32-bit counter.
std::uint32_t Ticks();

// Milliseconds from `earlier` to `later`, two readings of Ticks(): right across a wrap, and below
// zero when a stepped clock was set back.
inline std::int32_t TicksBetween(std::uint32_t earlier, std::uint32_t later)
{
    return static_cast<std::int32_t>(later - earlier);
}

// Whole seconds since `start`, rounded half to even, as the time limit per file counts them; the
// difference is taken unsigned, as the limit's tick counter does.
std::int64_t SecondsSince(std::uint32_t start);

// Replaces the tick counter for every reader; an empty function restores it.
void SetTickSourceForTesting(std::function<std::uint32_t()> source);

// True while a test's source stands in: the clock then moves only when the test moves it.
bool TicksAreStepped();

#pragma once

#include <cstdint>
#include <functional>

// The system's millisecond tick counter, wrapping like a 32-bit counter; differences of two
// readings are taken unsigned, so they stay right across a wrap.
std::uint32_t Ticks();

// Whole seconds since `start`, rounded half to even, as the time limit per file counts them.
std::int64_t SecondsSince(std::uint32_t start);

// Replaces the tick counter that times downloads; an empty function restores it.
void SetTickSourceForTesting(std::function<std::uint32_t()> source);

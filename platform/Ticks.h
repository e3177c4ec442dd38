#pragma once

#include <cstdint>
#include <functional>

// The system's millisecond clock at its tick grain: cheap enough to read on every pass of a loop.
std::int64_t CoarseMilliseconds();

// The tick counter that times each image against the time limit per file, wrapping like a 32-bit
// counter; differences of two readings are taken unsigned, so they stay right across a wrap.
std::uint32_t Ticks();

// Whole seconds since `start`, rounded half to even, as the time limit per file counts them.
std::int64_t SecondsSince(std::uint32_t start);

// Replaces the tick counter (not CoarseMilliseconds); an empty function restores it.
void SetTickSourceForTesting(std::function<std::uint32_t()> source);

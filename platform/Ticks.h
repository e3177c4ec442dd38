#pragma once

#include <cstdint>
#include <functional>

// A tick counter in milliseconds, wrapping like a 32-bit counter: the system's monotonic clock, or
// one its owner moves (a test's). Handed by value to whatever keeps time: the run's engine reads it
// for the per-file limit, the stall and connect limits and the body slice; the window for its pacing.
class TickSource final {
public:
    // The system's monotonic clock.
    TickSource() = default;
    // A clock that reads `read`; an empty function is the system's clock.
    explicit TickSource(std::function<std::uint32_t()> read);

    std::uint32_t now() const;
    // Whole seconds since `start`, a reading of now(), rounded half to even, as the time limit per
    // file counts them; the difference is taken unsigned, as the limit's tick counter does.
    std::int64_t secondsSince(std::uint32_t start) const;

private:
    std::function<std::uint32_t()> read_;
};

// Milliseconds from `earlier` to `later`, two readings of one TickSource: right across a wrap, and
// below zero when a stepped clock was set back.
inline std::int32_t TicksBetween(std::uint32_t earlier, std::uint32_t later)
{
    return static_cast<std::int32_t>(later - earlier);
}

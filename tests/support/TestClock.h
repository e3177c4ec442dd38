#pragma once

#include "Ticks.h"

#include <cstdint>
#include <functional>
#include <utility>

// A clock a test moves: what it hands out reads the test's reading while one is set, and the
// system's clock otherwise, so a fixture can hand it to a window or a run before a test decides
// how time goes. It must outlive whatever it was handed to.
class TestClock final {
public:
    TickSource source() const
    {
        return TickSource([this] { return reading_ ? reading_() : TickSource().now(); });
    }
    void set(std::function<std::uint32_t()> reading) { reading_ = std::move(reading); }

private:
    std::function<std::uint32_t()> reading_;
};

#pragma once

#include <cstdint>

// What one image transfer needs of the window: its events handled while the transfer waits or
// works, the Stop button's state, the time limit per file and the progress bar.
class TransferContext {
public:
    virtual ~TransferContext() = default;

    // Lets the window handle its pending events. Cheap to call often: the window skips the
    // work when it did it a moment ago.
    virtual void processEvents() = 0;

    // The Stop button's enabled state is the run's cancel flag.
    virtual bool stopEnabled() const = 0;

    // Seconds allowed for one file, as the window shows it now.
    virtual int secondsPerFile() const = 0;

    // Progress bar, 32-bit. Cheap to call per block: the window shows the value at frame rate.
    // A negative maximum is refused with a Failure.
    virtual void setProgressMaximum(std::int32_t maximum) = 0;
    virtual void setProgressPosition(std::int32_t position) = 0;
    virtual std::int32_t progressPosition() const = 0;
};

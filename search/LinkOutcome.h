#pragma once

#include <QString>

// What became of one listed link, as the run decided it: its kind, and the reason the window shows.
struct LinkOutcome {
    enum class Kind {
        Saved,      // written to its file
        Repeat,     // the same bytes as a picture in the folder or written before
        TooSmall,   // smaller than the minimum by its own header
        Unwanted,   // outside the KB limits, or not a wanted format
        Failed,     // the host's answer: a status, no answer, the time limit
        Stopped,    // Stop came first
    };
    Kind kind = Kind::Saved;
    QString reason;
};

// The run's account of the links it met: what it saved of what was wanted, and what it left, by reason.
// Links never listed are counted here alone.
struct RunTally {
    int wanted = 0;
    int saved = 0;                 // the files written, or the links listed when only links are wanted
    bool linksOnly = false;
    int repeats = 0;
    int tooSmall = 0;              // by its header, or by the service's word
    int unwanted = 0;              // outside the KB limits, or not a wanted format
    int licence = 0;               // under a licence the choice does not allow, by the service's word
    int failed = 0;                // the host gave no picture
    int alreadyListed = 0;         // skipped: the list holds its link already
};

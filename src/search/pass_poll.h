// The stop polls of the search's long passes over the instance (its set-up,
// a try's start assignment and state): every kPassPollItems clauses or
// variables they ask the run's stop request, which a pass over 10^7 clauses
// (up to a second) would otherwise not hear. It uses nothing else.
#pragma once

#include <cstdint>

namespace Lorvane {

// Once `stopped` is set it stays so, and each pass that sees it returns at
// once with its work unfinished (its state, the instance's order, the start
// assignment): the run then ends without reading any of it. A null poll
// never stops.
struct PassPoll {
    bool (*stopRequested)(void* data);
    void* data;
    bool stopped;
};

constexpr uint64_t kPassPollItems = 16384;  // a few hundred microseconds of a pass at most

// The poll at item i of a pass; true once the run should end.
inline bool passStops(PassPoll* poll, uint64_t i) {
    if (!poll) return false;
    if ((i & (kPassPollItems - 1)) == kPassPollItems - 1 && !poll->stopped && poll->stopRequested &&
        poll->stopRequested(poll->data))
        poll->stopped = true;
    return poll->stopped;
}

// The same between two passes.
inline bool passStopsNow(PassPoll* poll) { return passStops(poll, kPassPollItems - 1); }

}  // namespace Lorvane

// Stop latency of a solve: the longest gap between two polls of the
// terminate callback (from the solve's start to its end), and the time from
// a stop request (the callback's answer, lorvane_interrupt from another
// thread, lorvane_set_time_limit) to the return of lorvane_solve.
//
// usage: stop_gaps FILE MODE SECONDS [-c] [-l0]
//   MODE: callback | interrupt | timelimit
// prints: mode seconds worst_gap_ms first_poll_ms latency_ms polls
// STOP_GAPS_WORST set: the five longest gaps and where they began, on stderr.
#include <lorvane.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Watch {
    Clock::time_point start, last, request;
    double worstGapMs = 0, firstPollMs = -1;
    double stopAfter = 0;  // seconds; callback mode answers 1 from then on
    bool byCallback = false;
    bool requested = false;
    unsigned long long polls = 0;
    // The longest gaps, where they began (ms from the start) and how long
    // they were: the first place to look for a pass without polls.
    static constexpr int kWorst = 5;
    double worstAt[kWorst] = {}, worstLength[kWorst] = {};
};

void noteGap(Watch* w, double at, double length) {
    int i = Watch::kWorst - 1;
    if (length <= w->worstLength[i]) return;
    for (; i > 0 && w->worstLength[i - 1] < length; --i) {
        w->worstLength[i] = w->worstLength[i - 1];
        w->worstAt[i] = w->worstAt[i - 1];
    }
    w->worstLength[i] = length;
    w->worstAt[i] = at;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void logLine(void*, const char* line) {
    if (std::strstr(line, "polls") || std::strstr(line, "time so far")) std::fprintf(stderr, "c %s\n", line);
}

int poll(void* data) {
    Watch* w = static_cast<Watch*>(data);
    Clock::time_point now = Clock::now();
    if (w->polls++ == 0) w->firstPollMs = ms(now - w->start);
    double gap = ms(now - w->last);
    if (gap > w->worstGapMs) w->worstGapMs = gap;
    noteGap(w, ms(w->last - w->start), gap);
    w->last = now;
    if (w->byCallback && ms(now - w->start) >= w->stopAfter * 1000) {
        if (!w->requested) {
            w->requested = true;
            w->request = now;
        }
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: stop_gaps FILE callback|interrupt|timelimit SECONDS [-c] [-l0]\n");
        return 2;
    }
    const char* mode = argv[2];
    double seconds = std::atof(argv[3]);
    lorvane* s = lorvane_new();
    if (lorvane_read(s, argv[1], 0) != 0) {
        std::fprintf(stderr, "%s\n", lorvane_error(s));
        return 1;
    }
    for (int i = 4; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-c")) lorvane_set_complete(s, 1);
#ifndef STOP_GAPS_BEFORE_L0  // builds before lorvane_set_local_search
        if (!std::strcmp(argv[i], "-l0")) lorvane_set_local_search(s, 0);
#endif
    }
    Watch w;
    w.stopAfter = seconds;
    w.byCallback = !std::strcmp(mode, "callback");
    lorvane_set_terminate(s, poll, &w);
    if (std::getenv("STOP_GAPS_LOG")) lorvane_set_log(s, logLine, nullptr);
    if (!std::strcmp(mode, "timelimit")) lorvane_set_time_limit(s, seconds);
    std::thread stopper;
    std::atomic<bool> done{false};
    w.start = w.last = Clock::now();
    if (!std::strcmp(mode, "interrupt")) {
        stopper = std::thread([&] {
            std::this_thread::sleep_until(w.start + std::chrono::duration<double>(seconds));
            if (done.load()) return;
            w.request = Clock::now();
            w.requested = true;
            lorvane_interrupt(s);
        });
    }
    lorvane_status status = lorvane_solve(s);
    Clock::time_point end = Clock::now();
    done = true;
    if (stopper.joinable()) stopper.join();
    double gapToEnd = ms(end - w.last);
    if (gapToEnd > w.worstGapMs && !w.requested) w.worstGapMs = gapToEnd;
    if (!w.requested) noteGap(&w, ms(w.last - w.start), gapToEnd);
    if (std::getenv("STOP_GAPS_WORST"))
        for (int i = 0; i < Watch::kWorst && w.worstLength[i] > 0; ++i)
            std::fprintf(stderr, "gap of %.2f ms from %.1f ms\n", w.worstLength[i], w.worstAt[i]);
    if (!std::strcmp(mode, "timelimit")) {
        w.request = w.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        w.requested = true;
    }
    double latency = w.requested ? ms(end - w.request) : -1;
    std::printf("%s\t%.2f\t%.2f\t%.2f\t%.2f\t%llu\tstatus %d\n", mode, seconds, w.worstGapMs, w.firstPollMs, latency,
                w.polls, static_cast<int>(status));
    lorvane_free(s);
    return 0;
}

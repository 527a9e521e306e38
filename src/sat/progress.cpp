// The companion's progress lines (see sat/progress.h).
#include "sat/progress.h"

#include <cstdarg>
#include <cstdio>

namespace Lorvane {

std::string toText(Weight w) {
    // The loop below would turn 0 into an empty string.
    if (w == 0) return "0";
    std::string s;
    while (w != 0) {
        // Digits come out lowest first, so each goes in front: 120 grows as 0, 20, 120.
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(w % 10)));
        w /= 10;
    }
    return s;
}

// One progress line to the log, when there is one.
__attribute__((format(printf, 2, 3))) void say(const Engine& e, const char* format, ...) {
    if (!e.settings.log) return;
    char line[512];
    int at = std::snprintf(line, sizeof line, "complete: ");
    va_list arguments;
    va_start(arguments, format);
    // A message too long for the rest of the buffer is cut, still terminated.
    std::vsnprintf(line + at, sizeof line - static_cast<size_t>(at), format, arguments);
    va_end(arguments);
    e.settings.log(e.settings.logData, line);
}

void sayProgress(Engine& e) {
    // New totalizers or hardened terms alone print nothing. Without a log the printed values stay
    // as they were.
    if (!e.settings.log ||
        (e.lowerBound == e.printedBound && e.numCores == e.printedCores && e.level == e.printedLevel))
        return;
    e.printedBound = e.lowerBound;
    e.printedCores = e.numCores;
    e.printedLevel = e.level;
    // The temporary strings live until the call returns, so their c_str pointers stay valid.
    say(e, "lower bound %s, %llu cores, level %s, %llu totalizers, %llu terms hardened",
                 toText(e.lowerBound).c_str(), static_cast<unsigned long long>(e.numCores), toText(e.level).c_str(),
                 static_cast<unsigned long long>(e.totalizers.size()),
                 static_cast<unsigned long long>(e.numHardened));
}

}  // namespace Lorvane

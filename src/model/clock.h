// Time of the monotonic clock. Uses the C library only.
#pragma once

#include <ctime>

namespace Lorvane {

// Seconds of the monotonic clock since start.
double secondsSince(const timespec& start);

}  // namespace Lorvane

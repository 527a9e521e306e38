// Replacing a stored result by a cheaper assignment. Uses the standard
// library only.

#include "search/result.h"

#include <cstring>

namespace Lorvane {

bool replaceIfCheaper(Result* result, const uint8_t* assignment, Cost cost, uint64_t numVariables) {
    if (result->status == 3 || (hasAssignment(result) && cost >= result->cost)) return false;
    std::memcpy(result->assignment, assignment, numVariables);
    result->cost = cost;
    result->status = cost == 0 ? 0 : 1;
    return true;
}

}  // namespace Lorvane

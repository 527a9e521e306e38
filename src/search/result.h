// What other layers use of a search's result: the exact cost, the stored
// result and its replacement by a cheaper assignment. Uses nothing of the
// layer's other units.
#pragma once

#include <cstdint>

namespace Lorvane {

// A cost: the sum of the weights of falsified soft clauses. Weights reach
// 2^63 - 1 and there are fewer than 2^31 clauses, so every cost is below
// 2^94 and exact in 128 bits.
using Cost = unsigned __int128;

// Above every cost: what a result that holds no assignment compares as.
constexpr Cost kNoCost = ~Cost{0};

// The best stored result, shared with the signal handler.
// status 0: cost 0 stored; 1: feasible assignment of cost > 0 stored;
// 2: nothing stored; 3: the hard clauses are unsatisfiable (an empty one, or
// a proof of the companion search; nothing stored); 4: the stored
// assignment, of cost > 0, is proven optimal. Without an assignment (2, 3)
// cost is kNoCost, so that any feasible assignment compares below it.
struct Result {
    uint32_t status;
    Cost cost;
    uint8_t* assignment;  // numVariables bytes, 0 false, otherwise true
};

inline bool hasAssignment(const Result* result) {
    return result->status == 0 || result->status == 1 || result->status == 4;
}

// Puts an assignment of numVariables bytes and its exact cost in place of
// the result when it is strictly cheaper (or the result has none, and the
// hard clauses are not proven unsatisfiable); true when it did.
bool replaceIfCheaper(Result* result, const uint8_t* assignment, Cost cost, uint64_t numVariables);

}  // namespace Lorvane

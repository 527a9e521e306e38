// Hardening and the stored result as last seen (see sat/harden.h).
#include "sat/harden.h"

#include "sat/load.h"
#include "sat/solve.h"

namespace Lorvane {

// Terms whose weight exceeds (upper bound - lower bound) hold in every
// assignment cheaper than the stored one, so they become hard.
void harden(Engine& e) {
    if (!stored(e.seenStatus) || e.upperBound < e.lowerBound) return;
    Weight gap = e.upperBound - e.lowerBound;
    if (e.maxTermWeight <= gap) return;
    Weight largest = 0;
    for (Term& t : e.terms) {
        if (t.hardened) continue;
        if (t.weight <= gap) {
            if (t.weight > largest) largest = t.weight;
            continue;
        }
        addClause(e, {t.lit});
        t.hardened = true;
        ++e.numHardened;
    }
    e.maxTermWeight = largest;  // of the terms not hardened
}

void seeResult(Engine& e, const Result* result) {
    if (result->status == e.seenStatus && result->cost == e.seenCost) return;
    e.seenStatus = result->status;
    e.seenCost = result->cost;
    if (!stored(result->status)) return;
    e.upperBound = costOf(e, result->assignment);
    harden(e);
}

}  // namespace Lorvane

// What a portfolio's SAT workers share besides the shared best: the soft
// clauses' terms one engine hardened, which another takes in (see
// sat/companion.h). It may use the record, the calls into CaDiCaL and the
// progress lines.
#include <exception>
#include <new>
#include <vector>

#include "sat/companion.h"
#include "sat/engine.h"
#include "sat/progress.h"
#include "sat/solve.h"

namespace Lorvane {

namespace {

bool usable(const Engine& e) { return e.on && !e.failed && e.loaded; }

}  // namespace

bool complete_exportHardened(const CompanionEngine* engine, std::vector<Cost>* below) {
    const Engine& e = *reinterpret_cast<const Engine*>(engine);
    if (!usable(e) || !stored(e.seenStatus) || e.numHardened == 0) return false;
    if (below->empty()) {
        try {
            below->assign(e.numSoftTerms, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    if (below->size() != e.numSoftTerms) return false;
    // Its stored cost only falls, so it is at most the one each hardening
    // was made (or taken in) against.
    Cost cost = e.upperBound;
    bool rose = false;
    for (uint64_t i = 0; i < e.numSoftTerms; ++i) {
        if (!e.terms[i].hardened || (*below)[i] >= cost) continue;
        (*below)[i] = cost;
        rose = true;
    }
    return rose;
}

uint64_t complete_importHardened(CompanionEngine* engine, const std::vector<Cost>& below, Cost cost) {
    Engine& e = *reinterpret_cast<Engine*>(engine);
    if (!usable(e) || below.size() != e.numSoftTerms) return 0;
    uint64_t taken = 0;
    try {
        for (uint64_t i = 0; i < e.numSoftTerms; ++i) {
            Term& t = e.terms[i];
            if (t.hardened || below[i] == 0 || below[i] < cost) continue;
            addClause(e, {t.lit});
            t.hardened = true;
            ++e.numHardened;
            ++taken;
        }
    } catch (const std::exception& failure) {
        switchOff(e, failure.what());
    } catch (...) {
        switchOff(e, "unknown failure");
    }
    if (taken) say(e, "took in %llu hardened soft clauses of other workers", static_cast<unsigned long long>(taken));
    return taken;
}

}  // namespace Lorvane

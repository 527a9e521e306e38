// The clauses' literal arrays over the literal store, and the occurrence
// store filled on one thread or by groups of clauses on several. Uses
// io/builder, io/parallel, model/wcnf and model/memory.
#include "io/occurrences.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "io/parallel.h"
#include "model/memory.h"

namespace Lorvane {

namespace {

// Turns each variable's count into the start of its slice of the occurrence
// store (fewer than 2^32 literals: the starts fit 32 bits).
void placeSlices(uint32_t* counts, uint64_t numVariables) {
    uint32_t start = 0;
    for (uint64_t v = 0; v < numVariables; ++v) {
        uint32_t count = counts[v];
        counts[v] = start;
        start += count;
    }
}

// Walks the literal store in order, with the index of the clause that holds
// each literal: the clauses' slices follow each other in clause order.
struct LiteralWalk {
    const Clause* clauses;
    uint64_t clause;     // the clause of literal k
    uint64_t clauseEnd;  // one past its last literal in the store
};

inline uint32_t entryAt(LiteralWalk* walk, const Literal* literals, uint64_t k) {
    while (k == walk->clauseEnd) walk->clauseEnd += walk->clauses[++walk->clause].numLiterals;
    return occurrenceEntry(walk->clause, literals[k].negated);
}

LiteralWalk walkFrom(const WCNF* wcnf) {
    // Starts before clause 0 so that the first entryAt steps onto it.
    return LiteralWalk{wcnf->clauses, UINT64_MAX, 0};
}

// The occurrence store in variable order and, per variable, in the order of
// the literals, filled straight from the literals: marks[v] is the next slot
// of variable v, from the start of its slice to the end, which is the start
// of the next one. Every store goes to a slot of its own variable, far from
// the last one; asking for the marks and the slots of the literals some way
// ahead lets those misses overlap. (With 4-byte entries on huge pages this
// beat a two-pass fill by blocks of variables on every large instance
// measured, and also 4 or 8 passes over the literals that each fill the
// slices of one range of variables, a range whose slots fit the cache.)
void fillOccurrences(const WCNF* wcnf, uint64_t numLiterals, uint32_t* marks, uint32_t* occurrences) {
    const Literal* literals = wcnf->literalStore;
    LiteralWalk walk = walkFrom(wcnf);
    // Two steps ahead: the mark a literal will read, then the slot it will write.
    for (uint64_t k = 0; k < numLiterals; ++k) {
        if (k + 2 * kAhead < numLiterals) __builtin_prefetch(&marks[literals[k + 2 * kAhead].variable], 1);
        if (k + kAhead < numLiterals) __builtin_prefetch(&occurrences[marks[literals[k + kAhead].variable]], 1);
        occurrences[marks[literals[k].variable]++] = entryAt(&walk, literals, k);
    }
}

// ---- the occurrence store filled by several threads ----
//
// The clauses are cut into groups of consecutive clauses, each of about the
// same number of literals, and each group counts its own occurrences of
// every variable. A variable's slice then holds its occurrences group after
// group, which is clause order; each group fills its parts of the slices from
// its own literals, as fillOccurrences fills the whole store.

struct GroupJobs {
    const WCNF* wcnf;
    uint32_t* marks;        // the slices' starts
    uint32_t* occurrences;
    unsigned numGroups;
    uint64_t firstClause[kMaxWorkers + 1];   // group g: clauses [firstClause[g], firstClause[g + 1])
    uint64_t firstLiteral[kMaxWorkers + 1];  // and the literals they hold
    uint32_t* counts[kMaxWorkers];           // each group's counts, then its next slot of each variable
};

void countGroup(void* context, unsigned g) {
    GroupJobs* jobs = static_cast<GroupJobs*>(context);
    uint64_t numVariables = jobs->wcnf->numVariables;
    uint32_t* counts = static_cast<uint32_t*>(std::calloc(numVariables, sizeof(uint32_t)));
    jobs->counts[g] = counts;
    if (!counts) return;
    const Literal* literals = jobs->wcnf->literalStore;
    for (uint64_t k = jobs->firstLiteral[g]; k < jobs->firstLiteral[g + 1]; ++k) ++counts[literals[k].variable];
}

// For a range of variables: their counts over all groups.
void sumGroupCounts(void* context, unsigned part) {
    GroupJobs* jobs = static_cast<GroupJobs*>(context);
    uint64_t numVariables = jobs->wcnf->numVariables;
    uint64_t end = numVariables * (part + 1) / jobs->numGroups;
    for (uint64_t v = numVariables * part / jobs->numGroups; v < end; ++v) {
        uint32_t count = 0;
        for (unsigned g = 0; g < jobs->numGroups; ++g) count += jobs->counts[g][v];
        jobs->marks[v] = count;
    }
}

// For a range of variables: each group's counts become its first slot, after
// the groups before it, from the start of the variable's slice.
void placeGroupSlots(void* context, unsigned part) {
    GroupJobs* jobs = static_cast<GroupJobs*>(context);
    uint64_t numVariables = jobs->wcnf->numVariables;
    uint64_t end = numVariables * (part + 1) / jobs->numGroups;
    for (uint64_t v = numVariables * part / jobs->numGroups; v < end; ++v) {
        uint32_t slot = jobs->marks[v];
        for (unsigned g = 0; g < jobs->numGroups; ++g) {
            uint32_t count = jobs->counts[g][v];
            jobs->counts[g][v] = slot;
            slot += count;
        }
    }
}

// The group's literals into their slots, with prefetching as in fillOccurrences.
void fillGroup(void* context, unsigned g) {
    GroupJobs* jobs = static_cast<GroupJobs*>(context);
    const Literal* literals = jobs->wcnf->literalStore;
    const Clause* clauses = jobs->wcnf->clauses;
    uint32_t* marks = jobs->counts[g];
    uint32_t* occurrences = jobs->occurrences;
    uint64_t end = jobs->firstLiteral[g + 1];
    uint64_t c = jobs->firstClause[g];
    uint64_t clauseEnd = jobs->firstLiteral[g];
    for (uint64_t k = jobs->firstLiteral[g]; k < end; ++k) {
        if (k + 2 * kAhead < end) __builtin_prefetch(&marks[literals[k + 2 * kAhead].variable], 1);
        if (k + kAhead < end) __builtin_prefetch(&occurrences[marks[literals[k + kAhead].variable]], 1);
        while (k >= clauseEnd) clauseEnd += clauses[c++].numLiterals;
        occurrences[marks[literals[k].variable]++] = occurrenceEntry(c - 1, literals[k].negated);
    }
}

// Cuts the clauses into `groups` groups of about equal numbers of literals.
void cutGroups(GroupJobs* jobs, uint64_t numLiterals) {
    const WCNF* wcnf = jobs->wcnf;
    uint64_t c = 0;
    uint64_t k = 0;
    jobs->firstClause[0] = jobs->firstLiteral[0] = 0;
    for (unsigned g = 1; g < jobs->numGroups; ++g) {
        uint64_t target = numLiterals * g / jobs->numGroups;
        while (c < wcnf->numClauses && k < target) k += wcnf->clauses[c++].numLiterals;
        jobs->firstClause[g] = c;
        jobs->firstLiteral[g] = k;
    }
    jobs->firstClause[jobs->numGroups] = wcnf->numClauses;
    jobs->firstLiteral[jobs->numGroups] = numLiterals;
}

// Groups for `threads` threads whose counts, a passing peak of the read,
// take at most about half the memory of the occurrence store, or 16 MiB;
// fewer than 2: fill on one thread.
unsigned groupsFor(const WCNF* wcnf, uint64_t numLiterals, unsigned threads) {
    uint64_t budget = numLiterals * sizeof(uint32_t) / 2;
    if (budget < (uint64_t{16} << 20)) budget = uint64_t{16} << 20;
    uint64_t perGroup = wcnf->numVariables * sizeof(uint32_t);
    uint64_t fit = perGroup ? budget / perGroup : threads;
    return fit < threads ? static_cast<unsigned>(fit) : threads;
}

// The store filled by `groups` groups; marks are left at the ends of the
// slices, as fillOccurrences leaves them. False when memory ran out (nothing
// is changed then).
bool fillInGroups(const WCNF* wcnf, uint64_t numLiterals, unsigned groups, uint32_t* marks, uint32_t* occurrences) {
    GroupJobs jobs{wcnf, marks, occurrences, groups, {}, {}, {}};
    cutGroups(&jobs, numLiterals);
    runJobs(groups, countGroup, &jobs);
    bool haveCounts = true;
    for (unsigned g = 0; g < groups; ++g) haveCounts &= jobs.counts[g] != nullptr;
    if (haveCounts) {
        runJobs(groups, sumGroupCounts, &jobs);
        placeSlices(marks, wcnf->numVariables);
        runJobs(groups, placeGroupSlots, &jobs);
        runJobs(groups, fillGroup, &jobs);
        // The last group's next slots are the slices' ends.
        std::memcpy(marks, jobs.counts[groups - 1], wcnf->numVariables * sizeof(uint32_t));
    }
    for (unsigned g = 0; g < groups; ++g) std::free(jobs.counts[g]);
    releaseWorkerMemory();
    return haveCounts;
}

}  // namespace

// Lays the clauses' literal arrays over the finished literal store and builds
// every variable's occurrence array as a slice of one store, in clause order,
// then literal order; the plan's threads fill a large store at once. True
// when memory ran out.
bool linkInstance(Builder* b, const ReadPlan& plan) {
    WCNF* wcnf = b->wcnf;
    if (b->numLiterals < b->literalCapacity && b->numLiterals != 0) {
        // Shrinking keeps the contents; a failed shrink keeps the larger array.
        Literal* shrunk = static_cast<Literal*>(std::realloc(wcnf->literalStore, b->numLiterals * sizeof(Literal)));
        if (shrunk) wcnf->literalStore = shrunk;
    }
    adviseHugePages(wcnf->literalStore, b->numLiterals * sizeof(Literal), true);
    Literal* next = wcnf->literalStore;
    for (uint64_t i = 0; i < wcnf->numClauses; ++i) {
        Clause* clause = &wcnf->clauses[i];
        if (clause->numLiterals == 0) continue;
        clause->literals = next;
        next += clause->numLiterals;
    }
    uint64_t numVariables = wcnf->numVariables;
    if (numVariables == 0) return false;
    // Every flip reads a variable record at random.
    wcnf->variables = static_cast<Variable*>(allocateLarge(numVariables * sizeof(Variable)));
    if (!wcnf->variables) return true;
    std::memset(wcnf->variables, 0, numVariables * sizeof(Variable));
    if (b->numLiterals == 0) return false;
    uint32_t* occurrences = static_cast<uint32_t*>(allocateLarge(b->numLiterals * sizeof(uint32_t)));
    if (!occurrences) return true;
    uint32_t* marks = b->counts;
    bool large = b->numLiterals >= plan.fillMinLiterals && plan.threads > 1;
    unsigned groups = large ? groupsFor(wcnf, b->numLiterals, plan.threads) : 1;
    if (groups < 2 || !fillInGroups(wcnf, b->numLiterals, groups, marks, occurrences)) {
        // The counts of the parse, unless it read in pieces, which count none.
        if (b->countedLiterals != b->numLiterals) countOccurrences(b, b->numLiterals);
        placeSlices(marks, numVariables);
        fillOccurrences(wcnf, b->numLiterals, marks, occurrences);
    }
    // Each mark now stands at the end of its variable's slice.
    wcnf->occurrenceStore = occurrences;
    uint32_t start = 0;
    for (uint64_t v = 0; v < numVariables; ++v) {
        Variable* variable = &wcnf->variables[v];
        variable->numLiterals = marks[v] - start;
        variable->literals = variable->numLiterals ? occurrences + start : nullptr;
        start = marks[v];
    }
    return false;
}

}  // namespace Lorvane
